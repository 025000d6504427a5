#include "FolderListing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "BusyRetry.h"
#include "FolderEntries.h"
#include "FreshLook.h"
#include "PathUtils.h"
#include "TextUtils.h"

std::string FileDateText(std::int64_t writeTime, std::int64_t creationTime)
{
    std::time_t t = writeTime > 0 ? static_cast<std::time_t>(writeTime)
                                  : (creationTime > 0 ? static_cast<std::time_t>(creationTime) : 0);
    int year = 1900, month = 1, day = 0;  // an all-zero time record
    std::tm local{};
    if (t > 0 && ::localtime_r(&t, &local)) {
        year = local.tm_year + 1900;
        month = local.tm_mon + 1;
        day = local.tm_mday;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%4d%02d%02d", year, month, day);
    return text;
}

std::string SubFolderPath(const std::string &folder, const std::string &entryName)
{
    std::string base = ToSlashPath(folder);
    if (entryName == "..") {
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        size_t slash = base.rfind('/');
        return slash == std::string::npos ? std::string("/") : base.substr(0, slash + 1);
    }
    return EnsureDirSuffix(base) + entryName;
}

void InsertFolderPathSorted(CStringArray &list, const CString &path)
{
    auto at = std::upper_bound(list.begin(), list.end(), path, [](const CString &a, const CString &b) {
        return StrCmpNoCase(a.GetString(), b.GetString()) < 0;
    });
    list.InsertAt(at - list.begin(), path);
}

std::string UnreadableEntryNote(const FolderTrouble::Entry &entry)
{
    const std::string why = SystemErrorText(entry.error);
    if (entry.folder)
        return "The folder " + entry.path + " cannot be read (" + why + ").";
    return entry.path + " cannot be read (" + why + ") and is left out of the list.";
}

std::string LeftWorkNote(const std::string &path, int error)
{
    return path + " could not be removed (" + SystemErrorText(error)
           + ") and is left for a later scan of its folder to remove.";
}

bool StillTheEmptyFile(const std::string &folder, const PassedEmptyFile &file)
{
    struct stat st;
    const std::string path = EnsureDirSuffix(ToSlashPath(folder)) + file.name;
    return fileio::FreshLstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 && st.st_dev == file.device
           && st.st_ino == file.inode;
}

namespace {

// One reading of the folder for ListFolder; the results are added to only
// when the whole folder was read.
bool ListFolderOnce(const std::string &folder, std::vector<FolderFileEntry> &files, CStringArray &subFolders,
                    std::set<std::string> *names, FolderTrouble &found, std::vector<PassedEmptyFile> *empties)
{
    found = FolderTrouble{};
    std::string base = ToSlashPath(folder);
    const fileio::FolderListing dir = fileio::OpenFolderListing(base.empty() ? "." : base.c_str());
    if (!dir) {
        found.error = errno;
        return false;
    }
    const int at = ::dirfd(dir.get());
    std::string prefix = EnsureDirSuffix(base);
    std::vector<FolderFileEntry> listed;
    std::set<std::string> read;
    std::vector<PassedEmptyFile> passed;
    CStringArray folders;
    const int readError = fileio::ReadFolderEntries(dir.get(), [&](const std::string &name) {
        if (name == "." || (name[0] == '.' && name != ".."))
            return true;
        if (name != "..")
            read.insert(name);
        std::string path = prefix + name;
        struct statx st;
        // Asked of the disk: a network or FUSE client's cache may still show
        // an empty claim another computer has since renamed a file over.
        if (::statx(at, name.c_str(), AT_STATX_FORCE_SYNC, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
            const int err = errno;
            if (err == ENOENT)
                return true;  // vanished, or a link that leads nowhere
            // The entry itself out of reach: the folder may not be searched,
            // and every entry is (EACCES), or the disk fails.
            if (::statx(at, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) {
                if (errno == ENOENT)
                    return true;
                found.error = errno;
                return false;
            }
            // A link whose target cannot be reached.
            if (err != ENOTDIR && err != ELOOP)
                found.unreadable.push_back({path, err, false});
            return true;
        }
        if (S_ISDIR(st.stx_mode)) {
            // A sub-folder the user may not open or search is shown all the
            // same, and named as one that cannot be read.
            if (name != ".." && ::faccessat(at, name.c_str(), R_OK | X_OK, AT_EACCESS) != 0)
                found.unreadable.push_back({path, errno, true});
            InsertFolderPathSorted(folders, CString(SubFolderPath(base, name)));
            return true;
        }
        if (S_ISREG(st.stx_mode) && st.stx_size == 0)
            passed.push_back({name, makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino});
        if (!S_ISREG(st.stx_mode) || st.stx_size == 0)
            return true;
        std::int64_t born = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
        listed.push_back({name, path, static_cast<std::int64_t>(st.stx_size),
                          FileDateText(st.stx_mtime.tv_sec, born)});
        return true;
    });
    if (!found.error)
        found.error = readError;
    if (found.error) {
        found.unreadable.clear();
        return false;
    }
    // Directory order is arbitrary here; the scan's steps look at files in
    // name order, so that every scan of the same folder gives the same result.
    std::sort(listed.begin(), listed.end(), [](const FolderFileEntry &a, const FolderFileEntry &b) {
        int c = StrCmpNoCase(a.name.c_str(), b.name.c_str());
        return c != 0 ? c < 0 : a.name < b.name;
    });
    files.insert(files.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
    for (const CString &path : folders)
        InsertFolderPathSorted(subFolders, path);
    if (names)
        names->merge(read);
    if (empties)
        empties->insert(empties->end(), passed.begin(), passed.end());
    return true;
}

}  // namespace

bool ListFolder(const std::string &folder, std::vector<FolderFileEntry> &files, CStringArray &subFolders,
                std::set<std::string> *names, FolderTrouble *trouble, std::vector<PassedEmptyFile> *empties)
{
    FolderTrouble ignored;
    FolderTrouble &found = trouble ? *trouble : ignored;
    // A share's client may fail a reading part way with an I/O error for
    // moments: the folder is read again from its start.
    fileio::RetriedWhileUnreadable([&] {
        ListFolderOnce(folder, files, subFolders, names, found, empties);
        return found.error;
    });
    return found.error == 0;
}

std::set<std::string> ListedNames(const std::string &folder, int *error, std::vector<std::string> *hidden)
{
    std::vector<std::string> read;
    const int failure = fileio::ReadFolderNames(ToSlashPath(folder), read);
    if (error)
        *error = failure;
    std::set<std::string> names;
    for (std::string &name : read)
        if (name[0] != '.')
            names.insert(std::move(name));
        else if (hidden && name != "." && name != "..")
            hidden->push_back(std::move(name));
    return names;
}
