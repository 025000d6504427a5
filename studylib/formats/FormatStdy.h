// What every study format class shares before its reader is linked in: an
// empty study made by the factory, its summary record with the format's code,
// a copy of itself, and taking in the further files of a study (formats whose
// studies span several files).  Self supplies kTypeCode and kTypeName.
#pragma once

#include <cstring>
#include <string>
#include <typeinfo>

#include "BrondiException.h"
#include "FDS.h"
#include "PtStdy.h"

template <class Self>
class CFormatStdy : public CPtStdy {
public:
    CPtStdy *DuplicateMe() override { return new Self(static_cast<const Self &>(*this)); }

    // No file is this format until the format's reader is linked in.
    int OpenStdyFile(const char *) override { return 1; }
    std::int16_t GetHead() override
    {
        m_HeadRead = true;
        return m_HeadResult = 1;
    }

    std::int16_t GetStdyInfo(StudyInfo *out) override
    {
        if (!m_Info.valid) {
            CPtStdy::GetStdyInfo(&m_Info);
            SetInfoText(m_Info.typeName, Self::kTypeName);
            SetInfoText(m_Info.typeCode, Self::kTypeCode);
        }
        if (out && out != &m_Info)
            *out = m_Info;
        return 0;
    }

protected:
    void InitForFile(const char *path, int fileSize)
    {
        m_Path = std::string(path ? path : "").substr(0, 511).c_str();
        m_FileSize = fileSize;
    }

    // The fields TakeInAuxStudy compares, and the format: two studies whose
    // keys differ never take in each other's files.
    bool TakeInAuxKey(std::string &key)
    {
        StudyInfo info;
        GetStdyInfo(&info);
        auto add = [&key](const char *text, size_t size) {
            key.append(text, strnlen(text, size));
            key += '\0';
        };
        key = typeid(Self).name();
        key += '\0';
        add(info.patientName, sizeof info.patientName);
        add(info.patientId, sizeof info.patientId);
        add(info.date, sizeof info.date);
        add(info.description, sizeof info.description);
        key += std::to_string(info.width) + 'x' + std::to_string(info.height);
        return true;
    }

    // The file's own study (its record's owner) belongs to this study when the
    // two summaries agree: the record is copied into this study's list and
    // the other study gives up its list.
    bool TakeInAuxStudy(CFDS *file)
    {
        CPtStdy *other = file ? file->m_Owner : nullptr;
        if (!other || !dynamic_cast<Self *>(other))
            ThrowBrondiException("CPtStdy::IsMyAuxStudy", __LINE__, "File record without a study of this format.",
                                 "Sanity check");
        StudyInfo mine, theirs;
        GetStdyInfo(&mine);
        other->GetStdyInfo(&theirs);
        if (std::strcmp(mine.patientName, theirs.patientName) != 0 || std::strcmp(mine.patientId, theirs.patientId) != 0
            || std::strcmp(mine.date, theirs.date) != 0 || std::strcmp(mine.description, theirs.description) != 0
            || mine.width != theirs.width || mine.height != theirs.height)
            return false;
        CFDS *copy = new CFDS(*file);
        copy->m_Owner = other;
        AddFile(copy);
        ++m_NumSourceFiles;
        if (other->m_Files) {
            other->FreeFileList(other->m_Files);
            delete other->m_Files;
            other->m_Files = nullptr;
        }
        file->m_Owner = nullptr;
        m_Info.valid = 0;
        return true;
    }
};
