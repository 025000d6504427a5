// What every study format class shares: the three constructors, clearing and
// copying its members, a copy of itself, the probe that tells whether a file
// is of the format (leaving the file closed), the cached header read, the
// summary record filled once, and the factory of the format's image readers.
//
// Self supplies kTypeCode and kTypeName, and as far as it reads files:
//   std::int16_t ReadHead()         header of m_Path: 0 usable, else a code;
//                                   input and output failures are thrown
//   void FillStdyInfo(StudyInfo &)  the format's values of the summary
//   static const CRuntimeClass *ReaderClass(); void InitReader(CImage &, int n)
//                                   its image reader and the reader's initialiser
// and may set kSingleFile (a copy must list exactly one file, refused with
// kOneFileCategory otherwise) and kCopiesHeader (false: a copy reads its
// header again on first use).
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <typeinfo>
#include <vector>

#include "BrondiException.h"
#include "FDS.h"
#include "Image.h"
#include "PtStdy.h"

template <class Self>
class CFormatStdy : public CPtStdy {
public:
    static constexpr bool kSingleFile = false;
    static constexpr bool kCopiesHeader = true;
    static constexpr const char *kOneFileCategory = "Sanity check";

    // 1. Default: every member cleared.
    CFormatStdy() { InitMembers(); }
    // 2. For one file whose size is known (0: not yet known); nothing is read.
    CFormatStdy(const char *path, int fileSize)
    {
        InitMembers();
        InitForFile(path, fileSize);
    }
    // 3. Copy: cleared, then the other study's members.
    CFormatStdy(const CFormatStdy &other) : CPtStdy()
    {
        InitMembers();
        CopyMe(other);
        // Formats that gather further files (Self::kGatheredKind) copy their studies too.
        if constexpr (requires { Self::kGatheredKind; })
            CopyGatheredStudies(other, Self::kGatheredKind);
    }

    void InitMembers()
    {
        CPtStdy::InitMembers();
        m_MatrixWidth = m_MatrixHeight = m_BitsPerPixel = m_FormatCode = 0;
    }

    void CopyMe(const CFormatStdy &other)
    {
        if (&other != this) {
            CPtStdy::CopyMe(other);
            CheckOneFile(*this, GetRuntimeClass());
            if (Self::kCopiesHeader) {
                m_MatrixWidth = other.m_MatrixWidth;
                m_MatrixHeight = other.m_MatrixHeight;
                m_BitsPerPixel = other.m_BitsPerPixel;
                m_FormatCode = other.m_FormatCode;
            } else {
                m_HeadRead = false;
                m_HeadResult = -1;
            }
        }
        CopyFilters(const_cast<CFormatStdy &>(other));
    }

    CPtStdy *DuplicateMe() override
    {
        // Checked here too: under construction the copy cannot name its class yet.
        CheckOneFile(*this, GetRuntimeClass());
        return new Self(static_cast<const Self &>(*this));
    }

    // The probe: 0 when the file is of this format; the file is left closed.
    int OpenStdyFile(const char *path) override
    {
        if constexpr (requires(Self &s, CFile &f) { s.ProbeSignature(f); }) {
            int result = CPtStdy::OpenStdyFile(path);
            if (result == 0) {
                try {
                    result = static_cast<Self *>(this)->ProbeSignature(*m_File);
                } catch (...) {
                    CloseStdyFile();
                    throw;
                }
            }
            CloseStdyFile();
            return result;
        } else {
            (void)path;
            return 1;  // no reader of the format is linked in
        }
    }

    // Reads the header once; once it was read the result is 0 at once.
    std::int16_t GetHead() override
    {
        if (m_HeadRead)
            return 0;
        std::int16_t result = 1;
        if constexpr (requires(Self &s) { s.ReadHead(); }) {
            try {
                result = static_cast<Self *>(this)->ReadHead();
            } catch (...) {
                CloseStdyFile();  // a failed read leaves no file open
                throw;
            }
        }
        CloseStdyFile();
        m_HeadResult = result;
        m_HeadRead = result == 0;
        return result;
    }

    std::int16_t GetStdyInfo(StudyInfo *out) override
    {
        if (!m_Info.valid) {
            if (!m_HeadRead)
                GetHead();
            CPtStdy::GetStdyInfo(&m_Info);
            SetInfoText(m_Info.typeName, Self::kTypeName);
            SetInfoText(m_Info.typeCode, Self::kTypeCode);
            if constexpr (requires(Self &s, StudyInfo &i) { s.FillStdyInfo(i); })
                static_cast<Self *>(this)->FillStdyInfo(m_Info);
            m_Info.valid = 1;
        }
        if (out && out != &m_Info)
            *out = m_Info;
        return 0;
    }

    // Makes the format's reader for image n; a class that is not an image
    // gives no image.
    std::int16_t InitImage(int n, CImage **out) override
    {
        if constexpr (requires(Self &s, CImage &i) {
                          Self::ReaderClass();
                          s.InitReader(i, n);
                      }) {
            if (!out)
                ThrowBrondiExceptionStr(Context("::InitImage").c_str(), __LINE__, "No place for the image object.",
                                        "Parameter check");
            *out = nullptr;
            GetStdyInfo(nullptr);
            if (n < 0 || n >= m_Info.numImages)
                ThrowBrondiExceptionStr(Context("::InitImage").c_str(), __LINE__,
                                        "Asked to create an image object for non existant image", "Sanity check");
            CObject *made = Self::ReaderClass()->CreateObject();
            if (!made || !made->IsKindOf(RUNTIME_CLASS(CImage))) {
                delete made;
                return 1;
            }
            auto *image = static_cast<CImage *>(made);
            try {
                static_cast<Self *>(this)->InitReader(*image, n);
            } catch (...) {
                delete image;
                throw;
            }
            *out = image;
            return 0;
        } else {
            return CPtStdy::InitImage(n, out);
        }
    }

    // Header values every format reads.
    int m_MatrixWidth;
    int m_MatrixHeight;
    int m_BitsPerPixel;
    int m_FormatCode;

protected:
    void InitForFile(const char *path, int fileSize)
    {
        m_Path = std::string(path ? path : "").substr(0, 511).c_str();
        m_FileSize = fileSize;
    }

    // After a copy of the base from other: each later file record of
    // gatheredKind whose record in other carries a study of this format gets
    // its own copy of that study.
    void CopyGatheredStudies(const CPtStdy &other, int gatheredKind)
    {
        if (!m_Files || !other.m_Files)
            return;
        for (INT_PTR i = 1; i < m_Files->GetSize() && i < other.m_Files->GetSize(); ++i) {
            CFDS *file = m_Files->GetAt(i), *source = other.m_Files->GetAt(i);
            if (!file->m_Owner && source->m_Kind == gatheredKind && dynamic_cast<Self *>(source->m_Owner))
                file->m_Owner = source->m_Owner->DuplicateMe();
        }
    }

    // Opens the study's file through the base probe body (its result when that
    // fails), reads up to count bytes from offset and closes the file; out
    // holds the bytes that came.
    int ReadStudyBytes(long long offset, size_t count, std::vector<std::uint8_t> &out)
    {
        const int result = CPtStdy::OpenStdyFile(m_Path.GetString());
        out.clear();
        if (result != 0)
            return result;
        try {
            out.assign(count, 0);
            m_File->Seek(offset, CFile::begin);
            out.resize(m_File->Read(out.data(), static_cast<UINT>(count)));
        } catch (CException *e) {
            e->Delete();
            out.clear();
        }
        CloseStdyFile();
        return 0;
    }

    // The images of frameBytes each from dataOffset that a study's file
    // holds, for a header that claims `claimed`: those that start inside
    // the file, at least one (its read reports the short file), never more
    // than claimed; claimed when the file's size is unknown.  A file cut
    // short or a damaged count then makes no idle readers past the end.
    int ImagesInFile(int claimed, long long dataOffset, long long frameBytes) const
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(m_Path.GetString(), error);
        if (error || frameBytes <= 0 || claimed <= 1)
            return claimed;
        const long long data = std::max(static_cast<long long>(size) - dataOffset, 0LL);
        return static_cast<int>(std::clamp((data + frameBytes - 1) / frameBytes, 1LL, static_cast<long long>(claimed)));
    }

    void CloseStdyFile()
    {
        if (m_File) {
            m_File->Abort();
            delete m_File;
            m_File = nullptr;
        }
    }

    static void CheckOneFile(const CPtStdy &study, const CRuntimeClass *rc)
    {
        if (Self::kSingleFile && study.m_Files && study.m_Files->GetSize() != 1)
            ThrowBrondiExceptionStr((std::string(rc->m_lpszClassName) + "::CopyMe").c_str(), __LINE__,
                                    "Unexpected number of files.", Self::kOneFileCategory);
    }

    std::string Context(const char *method) const
    {
        return std::string(GetRuntimeClass()->m_lpszClassName) + method;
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
        JoinAuxFile(file, other, file->m_Kind);
        return true;
    }

    // Takes a classified file in: the record is marked with kind, a copy that
    // carries the file's own study joins this study's list at position (the
    // end when -1), and the other study gives up its list.
    void JoinAuxFile(CFDS *file, CPtStdy *other, int kind, INT_PTR position = -1)
    {
        GetFDSList();
        file->m_Kind = kind;
        CFDS *copy = new CFDS(*file);
        copy->m_Owner = other;
        file->m_Owner = nullptr;
        if (position < 0 || position >= m_Files->GetSize())
            m_Files->Add(copy);
        else
            m_Files->InsertAt(position, copy);
        ++m_NumSourceFiles;
        if (other->m_Files) {
            other->FreeFileList(other->m_Files);
            delete other->m_Files;
            other->m_Files = nullptr;
        }
        m_Info.valid = 0;
    }
};
