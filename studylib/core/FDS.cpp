/*
 * Describes one file by path, name, date and size, and copies, moves, deletes or zips it on disk.
 * SetFields stores the description, taken from the caller or, in InitFromPath, from the file
 * system; the disk operations then work from m_Path and m_Name. CopyAFile is the checked copy
 * behind CopyOurFile and CopyOurFileUnique, while MoveOurFile renames or copies by itself. A
 * record with m_Owner set also deletes that study when it is destroyed.
 */
#include "FDS.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "BrondiException.h"
#include "FileCopy.h"
#include "FileSteps.h"
#include "PathUtils.h"
#include "PtStdy.h"
#include "RunProgram.h"
#include "UserConfig.h"

IMPLEMENT_SERIAL(CFDS, CObject, 100)

namespace {

// Local date as eight digits; tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 gives
// "20240305".
std::string DateText(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%4d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

// The birth time where the file system keeps one, else the modification time.
bool CreationTime(const char *path, std::time_t *when, long long *size)
{
    // The flags of 0 follow a symbolic link. statx can succeed without a birth time, so stx_mask
    // is asked before stx_btime is used.
    struct statx sx;
    if (::statx(AT_FDCWD, path, 0, STATX_BTIME | STATX_MTIME | STATX_SIZE, &sx) != 0)
        return false;
    *when = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    *size = static_cast<long long>(sx.stx_size);
    return true;
}

// Adds only the owner's read and write bits, so 0444 becomes 0644. A failed chmod is ignored.
void MakeReadWrite(const char *path)
{
    struct stat st;
    if (::stat(path, &st) == 0 && (st.st_mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR))
        ::chmod(path, (st.st_mode & 07777) | S_IRUSR | S_IWUSR);
}

// PATH_MAX counts the closing NUL, so a path of exactly that length is already too long.
void RefuseLongPath(const std::string &path, const char *where)
{
    if (path.size() >= PATH_MAX)
        ThrowBrondiException(where, __LINE__, "Path too long.", "Parameter check");
}

// The zip program, found once and then kept (only a found program is kept).
std::string ZipProgram()
{
    static std::mutex lock;
    // Never destroyed: work still running while the process exits uses it.
    static std::string &kept = *new std::string;
    std::lock_guard<std::mutex> g(lock);
    if (kept.empty())
        kept = FindProgram("zip");
    return kept;
}

// A path that would read as an option is given with "./" in front.
std::string NotAnOption(const std::string &path) { return (!path.empty() && path[0] == '-') ? "./" + path : path; }

// A destination folder named with or without its trailing separator: the
// files go inside it, never beside it under a name that starts with its own.
std::string DestinationFolder(const char *folder) { return EnsureDirSuffix(ToSlashPath(ToStdString(folder))); }

}  // namespace

// SetFields resets m_Kind and m_Processed, so they are copied after it. m_Owner is left out: the
// destructor deletes the owner, and two records sharing one would delete it twice.
CFDS::CFDS(const CFDS &other) : CObject()
{
    SetFields(other.m_Path.c_str(), other.m_Name.c_str(), other.m_Date.c_str(), other.m_Size);
    m_Kind = other.m_Kind;
    m_Processed = other.m_Processed;
}

CFDS::CFDS(const char *folder, const char *fileName, const char *date, int size)
{
    std::string dir = ToStdString(folder);
    std::string name = ToStdString(fileName);
    std::string path;
    // The entry ".." leads to the parent: "/data/a/" loses its last separator and is cut to
    // "/data/". If no separator is left, the path is "/".
    if (name == "..") {
        if (EndsWithSeparator(dir))
            dir.pop_back();
        size_t sep = dir.find_last_of("/\\");
        path = sep == std::string::npos ? std::string("/") : dir.substr(0, sep + 1);
    } else {
        path = EnsureDirSuffix(dir) + name;
    }
    SetFields(path.c_str(), fileName, date, size);
}

CFDS::~CFDS()
{
    // m_Owner is cleared first, so this record no longer leads to the study while that is being
    // destroyed.
    if (CPtStdy *owner = m_Owner) {
        m_Owner = nullptr;
        // The owner study lists this record too: take it out first, so the
        // study does not delete it a second time.
        if (owner->m_Files)
            for (INT_PTR i = 0; i < owner->m_Files->GetSize(); ++i)
                if (owner->m_Files->GetAt(i) == this) {
                    owner->m_Files->RemoveAt(i);
                    break;
                }
        delete owner;
    }
}

// m_Kind, m_Processed and m_NextFile go back to their start values, so a caller that wants to keep
// them sets them afterwards. m_Owner stays as it was.
void CFDS::SetFields(const char *path, const char *name, const char *date, int size)
{
    m_Kind = 0;
    m_Processed = 0;
    m_NextFile = -1;
    m_Path = ToStdString(path);
    m_Name = ToStdString(name);
    m_Date = ToStdString(date);
    m_Size = size;
}

bool CFDS::InitFromPath(const char *path)
{
    if (!path || !*path)
        return false;
    std::time_t created = 0;
    long long size = 0;
    // No field has been changed yet, so a failed call leaves the record as it was.
    if (!CreationTime(path, &created, &size))
        return false;
    std::string name, extension;
    SplitPath(path, nullptr, &name, &extension, nullptr);
    // A name without an extension is stored with a trailing dot, "README" as "README.".
    std::string fileName = extension.empty() ? name + "." : name + "." + extension;
    SetFields(path, fileName.c_str(), DateText(created).c_str(),
              static_cast<int>(size > INT_MAX ? INT_MAX : size));
    return true;
}

bool CFDS::InitFromPathOnAnyDrive(const char *path) { return InitFromPath(path); }

void CFDS::SplitOurPath(std::string *folder, std::string *name, std::string *extension) const
{
    SplitPath(m_Path, folder, name, extension, nullptr);
}

int CFDS::GetFileSize()
{
    // Size 0 counts as not yet known, so the file is asked and the answer kept. An empty file is
    // asked again on each call, and a missing one gives 0.
    if (m_Size == 0 && !m_Path.empty()) {
        struct stat st;
        if (::stat(m_Path.c_str(), &st) == 0)
            m_Size = static_cast<int>(st.st_size > INT_MAX ? INT_MAX : st.st_size);
    }
    return m_Size;
}

int CFDS::GetAgeDays() const
{
    struct stat st;
    if (m_Path.empty() || ::stat(m_Path.c_str(), &st) != 0)
        return 0;
    // Whole days since the last modification, cut off: 47 hours give 1. A missing file gives 0,
    // like a fresh one.
    return static_cast<int>((std::time(nullptr) - st.st_mtime) / 86400);
}

bool CFDS::IsReadOnly() const
{
    struct stat st;
    if (::stat(m_Path.c_str(), &st) != 0) {
        // errno is saved before the formatting below can change it.
        int err = errno;
        CString message;
        message.Format("Checking read only status of file [%s]", m_Path.c_str());
        ThrowWindowsError("CFDS::IsReadOnly", __LINE__, err, message);
    }
    return (st.st_mode & S_IWUSR) == 0;
}

int CFDS::CopyAFile(const char *source, const char *destination, const char *context)
{
    const char *where = (context && *context) ? context : "CFDS::CopyAFile";
    RefuseLongPath(ToStdString(destination), where);
    if (int err = fileio::CopyFileNoReplace(ToStdString(source), ToStdString(destination)))
        ThrowWindowsError(where, __LINE__, err, "System copy operation");
    struct stat st;
    if (::stat(destination, &st) != 0)
        ThrowBrondiException(where, __LINE__, "File not found at destination after copy.", "Attribute check");
    CFDS probe;
    probe.m_Path = ToStdString(source);
    // GetFileSize caps the source size at INT_MAX, so the destination is capped the same way;
    // otherwise a good copy of a larger file would be reported as wrong.
    if (probe.GetFileSize() != static_cast<int>(st.st_size > INT_MAX ? INT_MAX : st.st_size))
        ThrowBrondiException(where, __LINE__, "File size not correct after copy", "Copy Verification");
    MakeReadWrite(destination);
    return 0;
}

int CFDS::CopyOurFile(const char *folder)
{
    std::string dir = ToStdString(folder);
    NormalizeDirPath(dir);
    CString context;
    context.Format("CFDS::CopyOurFile (%s)", m_Name.c_str());
    return CopyAFile(m_Path.c_str(), (dir + m_Name).c_str(), context);
}

CFDS *CFDS::CopyOurFileUnique(const char *folder)
{
    const std::string dir = DestinationFolder(folder);
    std::string name, extension;
    SplitOurPath(nullptr, &name, &extension);
    std::string destination = dir + name + (extension.empty() ? "" : "." + extension);
    struct stat st;
    // lstat also counts a dangling link as a taken name. The replacement name is built from at
    // most the first 16 bytes of the old one.
    if (::lstat(destination.c_str(), &st) == 0) {
        destination = MakeUniqueFileName(dir, name.substr(0, 16), extension);
        if (destination.empty())
            ThrowBrondiException("CopyOurFileUnique", __LINE__, "No free file name in the folder.",
                                 "Consistency check");
    }
    CopyAFile(m_Path.c_str(), destination.c_str(), "CopyOurFileUnique");
    // The new record describes the copy and belongs to the caller; this one still names the
    // source.
    CFDS *copy = new CFDS;
    if (!copy->InitFromPath(destination.c_str())) {
        delete copy;
        ThrowBrondiException("CopyOurFileUnique", __LINE__, "File not found at destination after copy.",
                             "Attribute check");
    }
    return copy;
}

int CFDS::MoveOurFile(const char *folder)
{
    std::string destination = DestinationFolder(folder) + m_Name;
    RefuseLongPath(destination, "CFDS::MoveOurFile");
    CString where;
    where.Format("CFDS::MoveOurFile (%s)", m_Name.c_str());
    int err = 0;
    // A read-only file is copied and its source stays; others are renamed, which works only within
    // one file system.
    if (IsReadOnly()) {
        err = fileio::CopyFileNoReplace(m_Path, destination);
    } else if ((err = fileio::RenameNoReplace(m_Path.c_str(), destination.c_str())) == EXDEV) {
        // Another file system: copy, then remove the source.
        err = fileio::CopyFileNoReplace(m_Path, destination);
        // If the source cannot be removed, the copy is taken away again, so the file is not left
        // in both places.
        if (!err && (err = fileio::Unlink(m_Path.c_str())) != 0)
            ::unlink(destination.c_str());
    }
    if (err)
        ThrowBrondiException(where, __LINE__, GetWindowsErrorText(err), "");
    struct stat st;
    if (::stat(destination.c_str(), &st) != 0)
        ThrowBrondiException("CFDS::MoveOurFile", __LINE__, "File not found at destination",
                             "Checking destination after move");
    MakeReadWrite(destination.c_str());
    return 0;
}

// Returns -2 without a path, 0 when the file is gone or lstat does not find it, else the error
// from Unlink.
int CFDS::DeleteOurFile()
{
    if (m_Path.empty())
        return -2;
    struct stat st;
    if (::lstat(m_Path.c_str(), &st) != 0)
        return 0;
    MakeReadWrite(m_Path.c_str());
    return fileio::Unlink(m_Path.c_str());
}

int CFDS::AddToQVZ(const char *archive)
{
    if (!archive)
        ThrowBrondiException("CFDS::AddToQVZ", __LINE__, "Null pointer to output file.", "Sanity checking");
    std::string target = archive;
    if (target.size() < 3)
        ThrowBrondiException("CFDS::AddToQVZ", __LINE__, "Output file not valid.", "Sanity checking");
    struct stat st;
    // An existing archive is grown (g), otherwise a new one is created. 9 compresses hardest and j
    // stores the bare file name without folders.
    const char *options = ::stat(target.c_str(), &st) == 0 ? "-9gj" : "-9j";
    std::string zip = ZipProgram();
    if (zip.empty())
        ThrowBrondiException("CFDS::AddToQVZ", __LINE__, "zip program not found", "Finding program");
    // One argument per name and no shell; "-nw" keeps zip from expanding
    // wildcard characters that are part of a file name.
    int exitCode = -1;
    // The archive name stands before "--", where a leading dash would still be read as an option,
    // hence the "./". When zip has run to its end, the result is its exit code, 0 for success.
    int result = RunProgramAndWait({zip, options, "-nw", "-q", NotAnOption(target), "--", NotAnOption(m_Path)}, false, -1,
                                   nullptr, &exitCode);
    // -1: not started; -2: it ran, but how it ended is unknown.
    return result == 0 ? exitCode : result == 3 ? -2 : -1;
}
