// The study's file side: per-file operations (handed to the file record),
// deleting, sizing and archiving the whole study.  Copying and moving whole
// studies, savers and index lines come with the saver file format.
#include <sys/stat.h>

#include "BrondiException.h"
#include "FDS.h"
#include "PtStdy.h"
#include "StudySaver.h"

namespace {
[[noreturn]] void NotYetAvailable(const char *function)
{
    ThrowBrondiException(function, __LINE__, "This operation needs the study saver file format.",
                         "Unimplemented feature");
}

// A temporary record for the saver file, or false when it is missing.
bool SaverRecord(const CStudySaver *saver, CFDS &record)
{
    return saver && !saver->GetFileName().IsEmpty() && record.InitFromPath(saver->GetFileName());
}
}  // namespace

int CPtStdy::DelOurFile(CFDS *file) { return file->DeleteOurFile(); }

int CPtStdy::CopyOurFile(CFDS *file, const char *folder) { return file->CopyOurFile(folder); }

CFDS *CPtStdy::CopyOurFileUnique(CFDS *file, const char *folder, CFDS **companionCopy)
{
    if (companionCopy)
        *companionCopy = nullptr;
    return file->CopyOurFileUnique(folder);
}

int CPtStdy::GetOurFileSize(CFDS *file) { return file->GetFileSize(); }

int CPtStdy::MoveOurFile(CFDS *file, const char *folder) { return file->MoveOurFile(folder); }

int CPtStdy::DelStudy()
{
    if (!m_Files)
        ThrowBrondiException("CPtStdy::DelStudy", __LINE__, "Null file list.", "Sanity check");
    int result = 0;
    for (CFDS *file : *m_Files) {
        if (DelOurFile(file) != 0)
            result = 1;
        if (file->m_Owner == this)
            file->m_Owner = nullptr;
    }
    CFDS saverFile;
    if (SaverRecord(m_Saver, saverFile) && saverFile.DeleteOurFile() != 0)
        result = 1;
    return result;
}

int CPtStdy::GetSize()
{
    if (!m_Files)
        ThrowBrondiException("CPtStdy::GetSize", __LINE__, "Null file list.", "Sanity check");
    int total = 0;
    for (CFDS *file : *m_Files) {
        try {
            total += GetOurFileSize(file);
        } catch (CBrondiException *e) {
            e->Delete();
        }
    }
    CFDS saverFile;
    if (SaverRecord(m_Saver, saverFile))
        total += saverFile.GetFileSize();
    return total;
}

int CPtStdy::AddOurFileToQVZ(CFDS *file, const char *archive)
{
    CPtStdy *owner = file->m_Owner;
    if (owner && owner->CanHaveAuxStudy()) {
        if (const char *companion = owner->GetAuxFileName()) {
            CFDS record;
            if (record.InitFromPath(companion)) {
                if (int result = record.AddToQVZ(archive))
                    return result;
            }
        }
    }
    return file->AddToQVZ(archive);
}

int CPtStdy::AddToQVZ(const char *archive)
{
    if (!m_Files)
        ThrowBrondiException("CPtStdy::AddToQVZ", __LINE__, "Null file list.", "Sanity Check");
    if (m_Files->IsEmpty())
        ThrowBrondiException("CPtStdy::AddToQVZ", __LINE__, "Empty file list.", "Sanity check");
    for (CFDS *file : *m_Files)
        AddOurFileToQVZ(file, archive);
    CFDS saverFile;
    if (SaverRecord(m_Saver, saverFile))
        saverFile.AddToQVZ(archive);
    return 0;
}

bool CPtStdy::NoDupFilenames(const char *, const std::vector<std::string> &) { NotYetAvailable("CPtStdy::NoDupFilenames"); }
bool CPtStdy::NoDupFiles(const char *) { NotYetAvailable("CPtStdy::NoDupFiles"); }
std::vector<std::string> CPtStdy::GetFilenameList() { NotYetAvailable("CPtStdy::GetFilenameList"); }
void CPtStdy::GetIndexLine(int, char *) { NotYetAvailable("CPtStdy::GetIndexLine"); }
void CPtStdy::MakeSaver(const char *, const char *) { NotYetAvailable("CPtStdy::MakeSaver"); }
void CPtStdy::ReMakeSaver() { NotYetAvailable("CPtStdy::ReMakeSaver"); }
int CPtStdy::CopyStudy(const char *) { NotYetAvailable("CPtStdy::CopyStudy"); }
CString CPtStdy::CopyStudyUnique(const char *) { NotYetAvailable("CPtStdy::CopyStudyUnique"); }
int CPtStdy::MoveStudy(const char *) { NotYetAvailable("CPtStdy::MoveStudy"); }
