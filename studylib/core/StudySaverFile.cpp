// The saver file as a study file: copied with a study's copies, relisted
// and moved with them, deleted, measured and archived, and checked against
// its study.
#include "StudySaver.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "BrondiException.h"
#include "FDS.h"
#include "PathUtils.h"
#include "PtStdy.h"
#include "StagedStudyFiles.h"
#include "StudySaverParts.h"

using saver_parts::FolderOf;

// Stages the copy in a set of its own and publishes it at once. The caller owns the returned
// record.
CFDS *CStudySaver::CopyUnique(const char *folder, const CFDSList &imageFiles, const CFDSList &auxFiles,
                              const CFDSList &studyFiles)
{
    CStagedStudyFiles set(ToSlashPath(folder ? folder : ""));
    CFDS *copy = StageCopyUnique(set, imageFiles, auxFiles, studyFiles);
    if (const int err = set.Publish()) {
        // The path is copied out first, because the message needs it after the record is gone.
        const std::string path = copy->m_Path;
        delete copy;
        ThrowBrondiExceptionStr("CStudySaver::CopyUnique", __LINE__,
                                "Cannot write [" + path + "]: " + GetWindowsErrorText(err).str(), "File error");
    }
    return copy;
}

// Builds the text and stages it, but puts no file in place; that waits for the set to be
// published. The lists give the new entries by bare name, since the files are expected beside the
// copy.
CFDS *CStudySaver::StageCopyUnique(CStagedStudyFiles &set, const CFDSList &imageFiles, const CFDSList &auxFiles,
                                   const CFDSList &studyFiles)
{
    const char *where = "CStudySaver::CopyUnique";
    // The output pointer is set only during a write, so a second write started inside one is
    // refused before it could mix the two texts.
    if (m_pOut)
        ThrowBrondiException(where, __LINE__, "Output file already exists", "Sanity check");
    CFDS source;
    if (!source.InitFromPath(m_strFileName))
        ThrowBrondiExceptionStr(where, __LINE__, "Saver file not found: " + m_strFileName.str(), "File error");
    bool imagesDone = false, auxDone = false, studiesDone = false;
    // The whole list is written where the first entry of its kind stood, and later entries of that
    // kind are dropped. Three old image lines and a list of two files give two lines at the place
    // of the first. A kind the saver never lists gets no lines, even when its list has files.
    auto replace = [&](bool &done, int code, const CFDSList &list) {
        if (!done)
            for (CFDS *file : list)
                NewKey(code, BareName(file->m_Path).c_str());
        done = true;
    };
    const std::string text = RewrittenText(where, [&](int code) {
        switch (code) {
        case SK_IMAGE_FILE: replace(imagesDone, code, imageFiles); return true;
        case SK_AUX_FILE: replace(auxDone, code, auxFiles); return true;
        case SK_STUDY_FILE: replace(studiesDone, code, studyFiles); return true;
        // Bare names are looked up beside the saver only when the full-path flag is off, so the
        // flag must be cleared along with the names.
        case SK_FULL_PATH: NewKeyInt(code, 0); return true;
        default: return false;
        }
    });
    const std::string destination = set.FreePathLike(source.m_Path);
    if (const int err = set.TextFor(text, source.m_Path, destination))
        ThrowBrondiExceptionStr(where, __LINE__, "Cannot write [" + destination + "]: " + GetWindowsErrorText(err).str(),
                                "File error");
    CFDS *copy = CStagedStudyFiles::RecordOf(destination, source.m_Path);
    // The size comes from the text, as the file need not exist under its final name before the set
    // is published.
    copy->m_Size = static_cast<int>(text.size());
    return copy;
}

namespace {
// A record of the saver file, or false when there is none.
bool SaverFileRecord(const CString &path, CFDS &record) { return !path.IsEmpty() && record.InitFromPath(path); }

// For the operations that make no sense without a file: a missing one throws, while deleting
// treats it as nothing to do.
void RequireSaverFile(const CString &path, CFDS &record, const char *where)
{
    if (!SaverFileRecord(path, record))
        ThrowBrondiExceptionStr(where, __LINE__, "Saver file not found: " + path.str(), "File error");
}
}  // namespace

// Returns 0 when there is no saver file, so a saver that was never written, or is already gone,
// can be deleted without an error.
int CStudySaver::DeleteSaverFile()
{
    CFDS record;
    if (!SaverFileRecord(m_strFileName, record))
        return 0;
    return record.DeleteOurFile();
}

int CStudySaver::GetSaverFileSize()
{
    CFDS record;
    RequireSaverFile(m_strFileName, record, "CStudySaver::GetSaverFileSize");
    return record.GetFileSize();
}

// The saver's own file name is not changed here, so it still holds the old path afterwards.
int CStudySaver::MoveSaverFile(const char *folder)
{
    CFDS record;
    RequireSaverFile(m_strFileName, record, "CStudySaver::MoveSaverFile");
    return record.MoveOurFile(folder);
}

std::string CStudySaver::RelistedText(const char *where, const std::string &newFolder, bool moved,
                                      const std::set<std::string> &arriving)
{
    const std::string oldFolder = FolderOf(m_strFileName.str());
    // An entry names its file by bare name (beside the saver) or by full path.
    // A file that this copy or move puts into the new folder, or one found
    // there already (and, for a move, gone from where the entry says), is
    // listed by bare name; any other entry keeps naming its file where it
    // lies, by full path, so that it still reads from there.
    auto relisted = [&](const std::string &listed) {
        std::string listedFolder;
        SplitPath(listed, &listedFolder, nullptr, nullptr, nullptr);
        const std::string old = (listedFolder.empty() ? oldFolder : std::string()) + listed;
        const std::string there = newFolder + BareName(listed);
        struct stat st;
        // Checked before the disk, because an arriving file may not be in the new folder yet when
        // the text is made.
        if (arriving.count(BareName(listed)) > 0)
            return BareName(listed);
        // Say the entry "a.img" goes from /old/ to /new/ and is not arriving. A move lists it bare
        // only if /old/a.img is gone and /new/a.img exists, else as /old/a.img. A copy needs only
        // /new/a.img to exist.
        if ((!moved || ::stat(old.c_str(), &st) != 0) && ::stat(there.c_str(), &st) == 0)
            return BareName(listed);
        return old;
    };
    return RewrittenText(where, [&](int code) {
        switch (code) {
        case SK_IMAGE_FILE:
        case SK_AUX_FILE:
        // While a line is being rewritten, m_strValue holds that line's value as read, here the
        // old entry.
        case SK_STUDY_FILE: NewKey(code, relisted(m_strValue).c_str()); return true;
        case SK_FULL_PATH: NewKeyInt(code, 0); return true;  // entries with a folder are read as they stand
        default: return false;
        }
    });
}

std::string CStudySaver::RelistedCopyText(const char *folder, const std::set<std::string> &arriving)
{
    const char *where = "CStudySaver::RelistCopyIn";
    if (m_pOut)
        ThrowBrondiException(where, __LINE__, "Output file already exists", "Sanity check");
    // The folder needs its closing separator, because file names are appended to it directly.
    return RelistedText(where, EnsureDirSuffix(ToSlashPath(folder ? folder : "")), false, arriving);
}

std::string CStudySaver::RelistedMoveText(const char *folder, const std::set<std::string> &arriving)
{
    const char *where = "CStudySaver::MoveSaverFile";
    if (m_pOut)
        ThrowBrondiException(where, __LINE__, "Output file already exists", "Sanity check");
    CFDS source;
    // Checked first so that a missing saver file is reported as such, before any rewriting starts.
    RequireSaverFile(m_strFileName, source, where);
    return RelistedText(where, EnsureDirSuffix(ToSlashPath(folder ? folder : "")), true, arriving);
}

int CStudySaver::AddSaverToQVZ(const char *archive)
{
    CFDS record;
    RequireSaverFile(m_strFileName, record, "CStudySaver::AddSaverToQVZ");
    return record.AddToQVZ(archive);
}

// Compares what the saver recorded with the study as it is now; false means the record no longer
// fits or there is no study to compare it with.
bool CStudySaver::IsUpToDate()
{
    if (!m_pStudy)
        return false;
    std::uint32_t second = 0;
    std::uint32_t first = m_pStudy->GetFingerprint(&second);
    // The checksum is kept signed but the fingerprints are unsigned, so it is converted before
    // comparing: a stored -1 equals 4294967295. The study gives two fingerprints, and a match with
    // either is enough.
    std::uint32_t stored = static_cast<std::uint32_t>(m_nImageChecksum);
    if (stored != first && stored != second)
        return false;
    if (m_nNumImages != m_pStudy->GetNumImages())
        return false;
    if (m_pStudy->IsMultiStdy() && m_pStudy->m_SubStudies) {
        for (INT_PTR i = 1; i < m_pStudy->m_SubStudies->GetSize(); ++i) {
            CStudySaver *sub = m_pStudy->m_SubStudies->GetAt(i)->m_Saver;
            // A sub-study without a saver has no record to compare, so it makes the combined study
            // out of date. The call repeats the whole check, including any sub-studies further
            // down.
            if (!sub || !sub->IsUpToDate())
                return false;
        }
    }
    return true;
}
