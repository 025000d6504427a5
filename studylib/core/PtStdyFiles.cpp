// The study's file side: the file list, per-file operations (handed to the
// file record), copying, moving, deleting, sizing and archiving the whole
// study, its saver file, index line and fingerprint.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BrondiException.h"
#include "FDS.h"
#include "FileSteps.h"
#include "PathUtils.h"
#include "PtStdy.h"
#include "StagedStudyFiles.h"
#include "StudyArchive.h"
#include "StudySaver.h"

namespace {
// Fingerprint: the leading kPrintBytes of the main file (and of its companion
// file, positions continuing), each byte shifted left by its position modulo
// kPrintShifts, summed; 0 is stored as kPrintZero; the two values are the sum
// with two masks.
constexpr std::size_t kPrintBytes = 4096;
constexpr unsigned kPrintShifts = 16;
// A zero sum, such as an empty study file without a companion gives, is swapped for this value
// before the masks are applied.
constexpr std::uint32_t kPrintZero = 0x1F2E3D4Cu;
constexpr std::uint32_t kPrintMask1 = 0x00000000u;
constexpr std::uint32_t kPrintMask2 = 0x5A5A5A5Au;

// Adds the file's leading bytes to sum; false when it cannot be opened.
bool AddLeadingBytes(const char *path, std::uint32_t &sum, std::size_t &position, int *error)
{
    // O_CLOEXEC keeps the descriptor from being inherited by a program that this process starts
    // meanwhile.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied at once, before another call can overwrite it; callers that don't care
        // about the reason pass null.
        if (error)
            *error = errno;
        return false;
    }
    // The buffer starts zeroed because the loop below sums all of it. A file shorter than
    // kPrintBytes adds zeros for its missing tail, and position still advances by the full 4096,
    // so a companion file's bytes start at the same position whatever the main file's length.
    unsigned char buffer[kPrintBytes] = {};
    std::size_t got = 0;
    // One read may return fewer bytes than asked for, so the loop goes on until the buffer is full
    // or the file ends. A call interrupted by a signal is repeated.
    while (got < kPrintBytes) {
        ssize_t n = ::read(fd, buffer + got, kPrintBytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Leading bytes 01 02 at positions 0 and 1 add 1 + (2 << 1) = 5; position 16 is back to a
    // shift of 0. One file adds at most 256 * 255 * 65535 = 4278124800, which fits in 32 bits;
    // with a companion the sum may wrap, which is well defined for an unsigned type.
    for (std::size_t i = 0; i < kPrintBytes; ++i, ++position)
        sum += static_cast<std::uint32_t>(buffer[i]) << (position % kPrintShifts);
    return true;
}

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as existing
// and its name stays taken.
bool Exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Since this never returns, callers can use m_SubStudies right after the check. The line number
// reported is the one in this helper; the caller is identified by where.
[[noreturn]] void NullStudyList(const char *where)
{
    ThrowBrondiException(where, __LINE__, "MultiStudy with null study list. Suggests internal corruption.",
                         "Sanity check");
}

// Deletes the records as well as the entries, so it suits only a list that owns its records. The
// list is left empty, and a second call does nothing.
void FreeRecords(CFDSList &list)
{
    for (CFDS *file : list)
        delete file;
    list.RemoveAll();
}

// Reads a just-copied saver back and rewrites it when it is not current.
void CheckCopiedSaver(const std::string &path, const char *folder)
{
    // Until MakeStudy returns a study, readBack has to be deleted here by hand. After that the
    // study owns it, and deleting both would free the saver twice.
    CStudySaver *readBack = new CStudySaver;
    CPtStdy *study = nullptr;
    try {
        study = readBack->MakeStudy(path.c_str(), folder);
    } catch (...) {
        delete readBack;
        throw;
    }
    if (!study) {
        delete readBack;
        ThrowBrondiException("CPtStdy::CopyStudyUnique", __LINE__, "Can't open the saver we just copied",
                             "Copy failed");
    }
    try {
        if (!readBack->IsUpToDate()) {
            // With the flag cleared, the rewritten saver does not name its files by full path.
            readBack->m_bFullPath = false;
            readBack->WriteStudyDesc();
        }
    } catch (...) {
        delete study;  // and its saver
        throw;
    }
    delete study;
}
}  // namespace

// Builds the list on first use and keeps it in m_Files, so the result belongs to the study and
// callers must not free it. DelStudy, GetSize, MoveStudy and AddToQVZ test m_Files directly and
// throw when it is null: for a study known only by its path, this must have run first.
CFDSList *CPtStdy::GetFDSList()
{
    if (m_Files)
        return m_Files;
    // A path of one character or none counts as no path.
    if (m_Path.GetLength() <= 1)
        return nullptr;
    CFDS *record = new CFDS;
    // The list is created only after the record is accepted. A refused path leaves m_Files null,
    // and the next call tries again.
    if (!record->InitFromPath(m_Path)) {
        delete record;
        return nullptr;
    }
    m_Files = new CFDSList;
    m_Files->Add(record);
    return m_Files;
}

// Each record is copied, so the two lists can be freed independently; the caller owns the result.
// An empty list gives an empty list, not null. Entries must not be null.
CFDSList *CPtStdy::CopyFileList(const CFDSList *list)
{
    if (!list)
        return nullptr;
    CFDSList *copy = new CFDSList;
    for (CFDS *file : *list)
        copy->Add(new CFDS(*file));
    return copy;
}

// DuplicateMe is virtual, so each sub-study is copied as its own format requires. The caller owns
// the new list and its studies.
CStudyList *CPtStdy::CopySubStudyList(const CStudyList *list)
{
    if (!list)
        return nullptr;
    CStudyList *copy = new CStudyList;
    for (CPtStdy *study : *list)
        copy->Add(study->DuplicateMe());
    return copy;
}

// DelStudy reaches each file through this virtual, as GetSize does through GetOurFileSize and
// AddToQVZ through AddOurFileToQVZ, so a format can change what happens to one file without
// replacing the loop over the study.
int CPtStdy::DelOurFile(CFDS *file) { return file->DeleteOurFile(); }

int CPtStdy::CopyOurFile(CFDS *file, const char *folder) { return file->CopyOurFile(folder); }

CFDS *CPtStdy::CopyOurFileUnique(CFDS *file, const char *folder, CFDS **companionCopy)
{
    // The base copies the file alone. Clearing the output lets a caller test it without having set
    // it first.
    if (companionCopy)
        *companionCopy = nullptr;
    return file->CopyOurFileUnique(folder);
}

CFDS *CPtStdy::StageOurFileUnique(CFDS *file, CStagedStudyFiles &set, CFDS **companionCopy)
{
    if (companionCopy)
        *companionCopy = nullptr;
    // The caller owns the returned record. CopyStudyUnique puts it in its overall list, which is
    // freed on success and on failure.
    return StageFileUnique(file->m_Path, set, "CopyOurFileUnique");
}

CFDS *CPtStdy::StageFileUnique(const std::string &source, CStagedStudyFiles &set, const char *where)
{
    // The record carries the final path, but the file gets that name only when the set is
    // published. Until then the path in the record must not be opened.
    const std::string destination = set.FreePathLike(source);
    if (const int err = set.Copy(source, destination))
        ThrowWindowsError(where, __LINE__, err, "System copy operation");
    return CStagedStudyFiles::RecordOf(destination, source);
}

int CPtStdy::GetOurFileSize(CFDS *file) { return file->GetFileSize(); }

int CPtStdy::MoveOurFile(CFDS *file, const char *folder) { return file->MoveOurFile(folder); }

// Lists savers ahead of the files they belong to. A combined study with saver S, whose two
// sub-studies have savers a and b and files x and y, gives S, a, x, b, y. The combined study's own
// m_Files is not consulted, and a study without a saver just adds no saver entry.
std::vector<std::string> CPtStdy::GetFilenameList()
{
    std::vector<std::string> paths;
    std::vector<CPtStdy *> studies;
    if (IsMultiStdy()) {
        if (!m_SubStudies)
            NullStudyList("CPtStdy::GetFilenameList");
        if (const char *saver = GetSaverName())
            paths.push_back(saver);
        for (CPtStdy *sub : *m_SubStudies)
            studies.push_back(sub);
    } else {
        studies.push_back(this);
    }
    for (CPtStdy *study : studies) {
        if (const char *saver = study->GetSaverName())
            paths.push_back(saver);
        // GetFDSList rather than m_Files, so that a study known only by its path still lists its
        // one file.
        CFDSList *files = study->GetFDSList();
        if (!files)
            ThrowBrondiException("CPtStdy::GetFilenameList", __LINE__, "Null file list, suggests program corruption.",
                                 "Sanity check");
        for (CFDS *file : *files)
            paths.push_back(file->m_Path);
    }
    return paths;
}

const char *CPtStdy::CompanionOf(CFDS *file)
{
    CPtStdy *owner = file->m_Owner;
    // The first record of a list made from the study's path names no owner:
    // that file is the study's own.
    if (!owner && m_Files && !m_Files->IsEmpty() && m_Files->GetAt(0) == file)
        owner = this;
    // The condition groups as (owner and CanHaveAuxStudy) ? name : null. The name is only what the
    // owner reports; the file may not exist, so callers check it or cope with its absence.
    return owner && owner->CanHaveAuxStudy() ? owner->GetAuxFileName() : nullptr;
}

std::vector<std::string> CPtStdy::GetCopyList()
{
    const std::vector<std::string> listed = GetFilenameList();
    std::vector<std::string> paths;
    // Seeding the set with the listed paths keeps a companion that is already in the list from
    // being added a second time.
    std::set<std::string> seen(listed.begin(), listed.end());
    std::vector<CPtStdy *> studies;
    if (IsMultiStdy() && m_SubStudies)
        studies.assign(m_SubStudies->begin(), m_SubStudies->end());
    else
        studies.push_back(this);
    // The companions go in before the list's own files, each once.
    for (CPtStdy *study : studies)
        if (CFDSList *files = study->GetFDSList())
            for (CFDS *file : *files) {
                // The sub-study itself is asked, because the fallback for a record without an
                // owner compares it with the first record of that study's own list.
                const char *companion = study->CompanionOf(file);
                struct stat st;
                // The insert comes last, so only an existing regular file is marked as seen. Two
                // records f1 and f2 sharing the companion c give c, f1, f2.
                if (companion && ::stat(companion, &st) == 0 && S_ISREG(st.st_mode) && seen.insert(companion).second)
                    paths.push_back(companion);
            }
    paths.insert(paths.end(), listed.begin(), listed.end());
    return paths;
}

// True means that no name is taken. Only the bare names count: /in/a.img checked against /out
// looks for /out/a.img. A null folder is treated as an empty path.
bool CPtStdy::NoDupFilenames(const char *folder, const std::vector<std::string> &files)
{
    std::string dir = folder ? folder : "";
    NormalizeDirPath(dir);
    for (const std::string &path : files)
        if (Exists(dir + BareName(path)))
            return false;
    return true;
}

// Checks the listed files only. CopyStudy calls NoDupFilenames with the copy list instead, so that
// companions are checked for clashes too.
bool CPtStdy::NoDupFiles(const char *folder) { return NoDupFilenames(folder, GetFilenameList()); }

// Returns 0 when the copy is in place and 1 when none of the numbered folders can take it; other
// failures throw. Names are kept, unlike in CopyStudyUnique, which is why a clash sends the whole
// study to another folder.
int CPtStdy::CopyStudy(const char *folder)
{
    const std::vector<std::string> paths = GetCopyList();
    std::string destination = folder ? folder : "";
    NormalizeDirPath(destination);
    // What a killed copy left there takes no name from this one.
    if (folder && *folder)
        fileio::RecoverFolder(destination);
    std::string madeFolder;  // a numbered folder this copy made, removed again when the copy fails
    if (!NoDupFilenames(folder, paths)) {
        // Numbered sub-folders D000..D499 take a study whose names clash.
        const std::string base = EnsureDirSuffix(folder ? folder : "");
        struct stat parent;
        // A new sub-folder takes over the permissions of its parent, or 0755 when the parent
        // cannot be examined.
        mode_t mode = ::stat(base.c_str(), &parent) == 0 ? (parent.st_mode & 07777) : 0755;
        bool taken = false;
        // The first usable folder wins: one that is missing and can be made, or an existing one
        // with no clashing name. If D000 holds a clash and D001 is missing, D001 is made. A plain
        // file called D000 is passed over.
        for (int n = 0; n < 500 && !taken; ++n) {
            char candidate[4096];
            std::snprintf(candidate, sizeof candidate, "%sD%03d", base.c_str(), n);
            struct stat st;
            if (::stat(candidate, &st) != 0) {
                taken = fileio::MakeDir(candidate, mode) == 0;
                // Only a folder made here is remembered; an existing one that was merely chosen
                // must survive a failed copy.
                if (taken)
                    madeFolder = candidate;
            } else if (S_ISDIR(st.st_mode)) {
                fileio::RecoverFolder(candidate);
                taken = NoDupFilenames(candidate, paths);
            }
            if (taken) {
                destination = candidate;
                NormalizeDirPath(destination);
            }
        }
        if (!taken)
            return 1;
    }
    // rmdir removes only an empty folder. The guard is declared before the staged set, so on an
    // exception the set is destroyed first and the guard runs after it.
    struct FolderGuard {
        std::string path;
        ~FolderGuard()
        {
            if (!path.empty())
                ::rmdir(path.c_str());
        }
    } made{madeFolder};
    StudyInfo info;
    GetStdyInfo(&info);
    std::string context = std::string("CPtStdy::CopyStudy: pt=") + info.patientName;
    // All sources and destination lengths are checked before the first file is staged, so a
    // missing source or a long path costs no copying.
    for (const std::string &path : paths) {
        CFDS source;
        if (!source.InitFromPath(path.c_str())) {
            CString message;
            message.Format("Source file [%s] does not exist", path.c_str());
            ThrowBrondiException("CPtStdy::CopyStudy", __LINE__, message, "Copying a study to a directory");
        }
        // PATH_MAX includes the terminating null, so a path of exactly that length is already too
        // long.
        if ((destination + BareName(path)).size() >= PATH_MAX)
            ThrowBrondiException(context.c_str(), __LINE__, "Path too long.", "Parameter check");
    }
    // Every file goes in under a temporary name and all are given their
    // names at once, the savers last: a failed or killed copy leaves nothing
    // a listing of the folder would show.  A saver naming its files by full
    // path (or its sub-studies' savers, for a combined study) would name the
    // originals: the copy names the copies beside it, so that it stays whole
    // on its own.
    std::vector<std::pair<std::string, CStudySaver *>> savers;
    // Each pair holds a saver's path and, when its text must be written anew, the saver object;
    // null means the file is copied as it stands. A combined study's own saver is always
    // rewritten, because it names the sub-studies' savers, and it comes last in the list.
    if (IsMultiStdy() && m_SubStudies)
        for (CPtStdy *sub : *m_SubStudies)
            if (const char *saver = sub->GetSaverName())
                savers.emplace_back(saver, sub->m_Saver->m_bFullPath ? sub->m_Saver : nullptr);
    if (const char *saver = GetSaverName())
        savers.emplace_back(saver, m_Saver->m_bFullPath || IsMultiStdy() ? m_Saver : nullptr);
    auto isSaver = [&](const std::string &path) {
        for (const auto &saver : savers)
            if (saver.first == path)
                return true;
        return false;
    };
    CStagedStudyFiles set(destination);
    auto require = [&](int err) {
        if (err)
            ThrowWindowsError(context.c_str(), __LINE__, err, "System copy operation");
    };
    // The other files are staged before the savers, because the rewritten saver texts below are
    // made from what set.Arriving() reports.
    for (const std::string &path : paths)
        if (!isSaver(path))
            require(set.Copy(path, set.FinalFor(path)));
    for (const auto &[path, relisted] : savers) {
        if (!relisted) {
            require(set.Copy(path, set.FinalFor(path)));
            continue;
        }
        require(set.TextFor(relisted->RelistedCopyText(destination.c_str(), set.Arriving()), path, set.FinalFor(path)));
    }
    require(set.Publish());
    // Disarms the guard once the files have their names; an earlier exception leaves it armed.
    made.path.clear();
    return 0;
}

// Copies under free names, so nothing in the folder has to give way. Returns the path of the last
// saver staged: the combined study's if it has one, otherwise that of the last study with a saver,
// or an empty string when there is none.
CString CPtStdy::CopyStudyUnique(const char *folder)
{
    const char *where = "CPtStdy::CopyStudyUnique";
    std::vector<CPtStdy *> studies;
    if (IsMultiStdy()) {
        if (!m_SubStudies)
            NullStudyList(where);
        for (CPtStdy *sub : *m_SubStudies)
            studies.push_back(sub);
    } else {
        studies.push_back(this);
    }
    // Every copy is staged under a temporary name and all are given their
    // names at once, the savers last, so that a failed or killed copy leaves
    // nothing in the folder; the copied savers are read back once in place,
    // and a failure there takes the whole copy away again.
    const std::string destination = ToSlashPath(folder ? folder : "");
    if (!destination.empty())
        fileio::RecoverFolder(destination);
    CStagedStudyFiles set(destination);
    // These three lists own the new records, while newFiles and newCompanions only point to them.
    // Freeing both kinds would delete each record twice.
    CFDSList allFiles, allCompanions, subSavers;
    std::vector<std::string> copiedSavers;
    CString result;
    try {
        for (CPtStdy *study : studies) {
            CFDSList *files = study->GetFDSList();
            if (!files)
                ThrowBrondiException(where, __LINE__, "Null file list, suggests program corruption.", "Sanity check");
            CFDSList newFiles, newCompanions;  // views of records held in the overall lists
            for (CFDS *file : *files) {
                CFDS *companion = nullptr;
                CFDS *copy = study->StageOurFileUnique(file, set, &companion);
                // The record goes into the owning list straight away, so the catch block frees it
                // if a later file fails.
                allFiles.Add(copy);
                newFiles.Add(copy);
                if (companion) {
                    allCompanions.Add(companion);
                    newCompanions.Add(companion);
                }
            }
            if (study->m_Saver) {
                CFDSList none;
                // The saver is staged after its study's files because it needs their new records,
                // which carry names that may differ from the originals. The empty list stands
                // where the combined saver below passes the sub-studies' savers.
                CFDS *saverCopy = study->m_Saver->StageCopyUnique(set, newFiles, newCompanions, none);
                subSavers.Add(saverCopy);
                result = saverCopy->GetPath();
                copiedSavers.push_back(saverCopy->m_Path);
            }
        }
        if (IsMultiStdy() && m_Saver) {
            CFDS *saverCopy = m_Saver->StageCopyUnique(set, allFiles, allCompanions, subSavers);
            result = saverCopy->GetPath();
            copiedSavers.push_back(saverCopy->m_Path);
            // This record is in none of the owning lists, so it is deleted here, after its path
            // has been taken.
            delete saverCopy;
        }
        // Publishing has to precede the check, which opens the savers by their final paths.
        if (const int err = set.Publish())
            ThrowWindowsError(where, __LINE__, err, "System copy operation");
        // Sub-studies' savers were added first, so each is checked, and rewritten if need be,
        // before the combined saver that refers to them.
        for (const std::string &saver : copiedSavers)
            CheckCopiedSaver(saver, folder);
    } catch (...) {
        set.Withdraw();
        FreeRecords(allFiles);
        FreeRecords(allCompanions);
        FreeRecords(subSavers);
        throw;
    }
    FreeRecords(allFiles);
    FreeRecords(allCompanions);
    FreeRecords(subSavers);
    return result;
}

int CPtStdy::MoveStudy(const char *folder)
{
    if (!m_Files)
        ThrowBrondiException("CPtStdy::MoveStudy", __LINE__, "Null file list.", "Sanity check");
    // The files (each with its companion) and then the saver, all or
    // nothing: a failure leaves the study whole where it was, saver and all.
    std::vector<std::string> files = GetCopyList();
    std::vector<MovedSaver> savers;
    if (m_Saver) {
        const std::string saver = m_Saver->GetFileName().str();
        // The saver is among the paths GetCopyList returns, but it travels in savers with its own
        // handling. Left in files, it would be moved twice.
        files.erase(std::remove(files.begin(), files.end(), saver), files.end());
        // A saver naming the files by full path must name their new places.
        savers.push_back({m_Saver, m_Saver->m_bFullPath, 2});
    }
    return MoveStudyFiles(EnsureDirSuffix(ToSlashPath(folder ? folder : "")), files, savers);
}

// A failed deletion does not stop the others: the result becomes 1 and the loop goes on to the
// remaining files and the saver. The records themselves stay in m_Files.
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
    if (m_Saver && m_Saver->DeleteSaverFile() != 0)
        result = 1;
    return result;
}

int CPtStdy::GetSize()
{
    if (!m_Files)
        ThrowBrondiException("CPtStdy::GetSize", __LINE__, "Null file list.", "Sanity check");
    int total = 0;
    for (CFDS *file : *m_Files) {
        // A file whose size cannot be read counts as nothing instead of ending the sum. These
        // exceptions are thrown by pointer, so the handler must release them with Delete.
        try {
            total += GetOurFileSize(file);
        } catch (CBrondiException *e) {
            e->Delete();
        }
    }
    if (m_Saver) {
        try {
            total += m_Saver->GetSaverFileSize();
        } catch (CBrondiException *e) {
            e->Delete();
        }
    }
    return total;
}

int CPtStdy::AddOurFileToQVZ(CFDS *file, const char *archive)
{
    // The companion goes in first, and a failure there returns before the main file is added. A
    // companion path that InitFromPath refuses is skipped, and the main file is still archived.
    if (const char *companion = CompanionOf(file)) {
        CFDS record;
        if (record.InitFromPath(companion)) {
            if (int result = record.AddToQVZ(archive))
                return result;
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
    // A study whose files did not all go in is not archived.
    BuildStudyArchive(archive, "CPtStdy::AddToQVZ", [this](const char *work) {
        // Files go into the work path handed to the lambda, not into archive itself.
        for (CFDS *file : *m_Files)
            RequireArchived(AddOurFileToQVZ(file, work), file->GetPath(), "CPtStdy::AddToQVZ", __LINE__);
        if (m_Saver)
            RequireArchived(m_Saver->AddSaverToQVZ(work), m_Saver->GetFileName().str(), "CPtStdy::AddToQVZ",
                            __LINE__);
    });
    return 0;
}

void CPtStdy::MakeSaver(const char *folder, const char *name)
{
    GetStdyInfo(nullptr);
    if (m_Saver) {
        m_Info.valid = 0;
        GetStdyInfo(nullptr);
        CFDSList *files = GetFDSList();
        int count = files ? static_cast<int>(files->GetSize()) : 0;
        // The count of image files decides alone: a saver written for 3 files stands while the
        // study has 3, and is rewritten once it has 4.
        if (m_Saver->m_nNumImageFiles == count)
            return;
        CStudySaver::RequireCarriedNames(this, m_SaverDir.IsEmpty() ? (folder ? folder : "") : m_SaverDir.str(),
                                         "CPtStdy::MakeSaver");
        // The new file is written before the old one goes: a full disk or a
        // killed process leaves the old saver, never none.
        const CString saverDirBefore = m_SaverDir;
        // A directory already set takes precedence over the folder argument. The text is cut to
        // 511 characters.
        if (m_SaverDir.IsEmpty())
            m_SaverDir = std::string(folder ? folder : "").substr(0, 511).c_str();
        try {
            CStudySaver::RewriteFile(this, nullptr);
        } catch (...) {
            // The study must not keep pointing to a directory where no saver was written.
            m_SaverDir = saverDirBefore;
            throw;
        }
        return;
    }
    CStudySaver::RequireCarriedNames(this, folder ? folder : "", "CPtStdy::MakeSaver");
    const CString saverDirBefore = m_SaverDir;
    m_SaverDir = std::string(folder ? folder : "").substr(0, 511).c_str();
    CStudySaver *saver = new CStudySaver;
    saver->m_strTemplateName = name ? name : "";
    CStudySaver::WriteFirstFile(this, saver, saverDirBefore);
    if (saver->GetFileName().IsEmpty())
        ThrowBrondiException("CPtStdy::MakeSaver", __LINE__, "Failed to make Saver", "");
}

void CPtStdy::ReMakeSaver()
{
    if (!m_Saver)
        ThrowBrondiException("CPtStdy::ReMakeSaver", __LINE__, "Saver does not exist, can't remake", "Sanity Check");
    // Sub-studies are brought up to date first, so the test of this study's own saver below sees
    // their new state.
    if (m_SubStudies && m_SubStudies->GetSize() > 1)
        for (CPtStdy *sub : *m_SubStudies)
            if (sub->m_Saver && !sub->m_Saver->IsUpToDate())
                sub->ReMakeSaver();
    if (m_Saver->IsUpToDate())
        return;
    // The new saver rewrites the same file and keeps the template name.  The
    // old saver is kept aside until the new file is in place, and comes back
    // when it cannot be written.
    CString path = m_Saver->GetFileName();
    // Path and template name are copied out now, since the old saver is deleted before this
    // function ends.
    CString templateName = m_Saver->m_strTemplateName;
    CStudySaver *old = m_Saver;
    const CString saverDirBefore = m_SaverDir;
    old->DetachStudy();
    // MakeSaver takes its first-saver branch only when m_Saver is null; otherwise it could return
    // early because the file count matches.
    m_Saver = nullptr;
    try {
        MakeSaver(path, templateName);
    } catch (...) {
        if (m_Saver) {  // (MakeSaver leaves none behind on failure)
            m_Saver->DetachStudy();
            delete m_Saver;
            m_Saver = nullptr;
        }
        m_SaverDir = saverDirBefore;
        // Undoes DetachStudy, so the study has its old saver and directory again before the
        // exception goes on.
        old->SetStudy(this);
        throw;
    }
    delete old;
    if (!m_Saver || !m_Saver->IsUpToDate())
        ThrowBrondiException("CPtStdy::ReMakeSaver", __LINE__, "Unable to remake saver",
                             "Checking newly remade saver");
}

namespace {
struct IndexFacts {
    std::string name, id, description, date, code;
    int images = 0, slots = 0;
};
}  // namespace

// Both callers get the same facts by one of two routes. A study with a valid summary, a head
// already read or no saver answers through GetStdyInfo; otherwise the saver's stored index data is
// used, which spares reading the study file. info must not be null and is filled either way.
static IndexFacts CollectIndexFacts(CPtStdy &study, StudyInfo *info)
{
    IndexFacts facts;
    if (study.m_Info.valid || study.m_HeadRead || !study.m_Saver) {
        study.GetStdyInfo(info);
        facts.name = info->patientName;
        facts.id = info->patientId;
        facts.description = info->description;
        facts.date = info->date;
        facts.code = std::string(info->typeCode).substr(0, 4);
        facts.images = info->numImages;
        facts.slots = info->numTimeSlots;
        return facts;
    }
    const StudyInfo &saved = study.m_Saver->GetIndexInfo();
    // The saver supplies only the fields set below; the rest must read as zero, not as leftover
    // stack contents.
    std::memset(info, 0, sizeof *info);
    SetInfoText(info->patientName, saved.patientName);
    SetInfoText(info->patientId, saved.patientId);
    SetInfoText(info->description, saved.description);
    SetInfoText(info->date, saved.date);
    char code[5] = {};
    // At most four characters are taken, even if the saved code has no terminator within them; the
    // fifth byte of code stays zero and ends the string.
    std::memcpy(code, saved.typeCode, strnlen(saved.typeCode, 4));
    SetInfoText(info->typeCode, code);
    info->numImages = saved.numImages;
    info->numTimeSlots = saved.numTimeSlots;
    facts.name = info->patientName;
    facts.id = info->patientId;
    facts.description = info->description;
    facts.date = info->date;
    facts.code = code;
    facts.images = info->numImages;
    facts.slots = info->numTimeSlots;
    return facts;
}

void CPtStdy::MakeIndexLine(char *out)
{
    StudyInfo info;
    IndexFacts f = CollectIndexFacts(*this, &info);
    // The precisions cap the texts at 24, 12 and 22 characters without padding shorter ones.
    // snprintf returns the length it wanted to write, so a result of kIndexLineSize or more means
    // the line was cut and nothing may be appended.
    int used = std::snprintf(out, kIndexLineSize, "%-.24s \t%-.12s \t%-.22s \t%3d", f.name.c_str(), f.id.c_str(),
                             f.description.c_str(), f.images);
    if (used < 0 || used >= kIndexLineSize)
        return;
    // A study with 120 images in 24 time slots shows 120/24; with a single slot only the image
    // count appears.
    if (f.slots > 1)
        used += std::snprintf(out + used, static_cast<std::size_t>(kIndexLineSize - used), "/%2d", f.slots);
    if (used < kIndexLineSize)
        std::snprintf(out + used, static_cast<std::size_t>(kIndexLineSize - used), " \t%-9.9s \t%4.4s",
                      f.date.c_str(), f.code.c_str());
}

// The base ignores the index and gives the line of the study itself.
void CPtStdy::GetIndexLine(int, char *out) { MakeIndexLine(out); }

int CPtStdy::GetIndexInfo(StudyInfo *out)
{
    StudyInfo info;
    IndexFacts f = CollectIndexFacts(*this, &info);
    if (out)
        *out = info;
    return f.images;
}

std::uint32_t CPtStdy::GetFingerprint(std::uint32_t *second)
{
    // The file is read only while the first value is zero; later calls use the stored one, even if
    // the file has changed since.
    if (m_Fingerprint[0] == 0) {
        std::string main = m_Path.str();
        const char *companion = nullptr;
        if (main.empty()) {
            CFDSList *files = GetFDSList();
            if (files && !files->IsEmpty()) {
                CFDS *first = files->GetAt(0);
                main = first->m_Path;
                if (first->m_Owner)
                    companion = first->m_Owner->GetAuxFileName();
            }
        } else {
            // With a path of its own the study names its own companion; without one, the first
            // record's owner is asked.
            companion = GetAuxFileName();
        }
        std::uint32_t sum = 0;
        std::size_t position = 0;
        int error = 0;
        if (!main.empty() && !AddLeadingBytes(main.c_str(), sum, position, &error)) {
            std::string message = "Cannot open the study file [" + main + "]: " + GetWindowsErrorText(error).str();
            ThrowBrondiExceptionStr("CPtStdy::GetFingerprint", __LINE__, message, "File error");
        }
        // Unlike the main file, a companion that cannot be opened is no error: it adds nothing to
        // the sum.
        if (companion && *companion)
            AddLeadingBytes(companion, sum, position, nullptr);
        if (sum == 0)
            sum = kPrintZero;
        m_Fingerprint[0] = sum ^ kPrintMask1;
        m_Fingerprint[1] = sum ^ kPrintMask2;
        m_bFingerprintSet = true;
    }
    // The second value follows from the first: (sum ^ mask1) ^ mask1 ^ mask2 = sum ^ mask2.
    // Deriving it on each call keeps the pair matched when the first value was already set.
    m_Fingerprint[1] = m_Fingerprint[0] ^ kPrintMask1 ^ kPrintMask2;
    if (second)
        *second = m_Fingerprint[1];
    return m_Fingerprint[0];
}

std::uint32_t CPtStdy::GetSaverFingerprint() { return GetFingerprint(nullptr); }
