#include "SettingsFolder.h"

#include <algorithm>
#include <set>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "BrondiException.h"
#include "BusyRetry.h"
#include "FileSteps.h"
#include "FolderEntries.h"
#include "PathUtils.h"
#include "StagedFiles.h"
#include "TextUtils.h"

namespace {

// One listing of the folder's records, as ListSettingsFiles gives them: 0,
// or the errno of the step that failed; noFolder set (and 0) when the folder
// is not there before its reading starts.
int ListRecordsOnce(const std::string &dir, const std::string &extension, bool withReplaced,
                    std::vector<std::string> &names, bool &noFolder)
{
    names.clear();
    noFolder = false;
    int err = 0;
    fileio::RecoverFolder(dir, &err);
    // A record another writer is naming this moment (on a folder without
    // hard links, its name claimed by an empty file) is not one yet, and one
    // that a record already in place replaces is one no more.
    std::set<std::string> inFlight, replaced;
    if (!err)
        inFlight = fileio::FilesInFlight(dir, &err);
    if (!err && !withReplaced)
        replaced = fileio::FilesBeingReplaced(dir, &err);
    const fileio::FolderListing d = err ? fileio::FolderListing() : fileio::OpenFolderListing(dir.c_str());
    if (!d && !err)
        err = errno;
    noFolder = err == ENOENT;
    if (err)
        return noFolder ? 0 : err;
    const std::string suffix = "." + extension;
    return fileio::ReadFolderEntries(d.get(), [&](const std::string &name) {
        if (name.empty() || name[0] == '.' || name.size() <= suffix.size())
            return true;
        if (StrCmpNoCase(name.substr(name.size() - suffix.size()), suffix) != 0 || fileio::IsWritersWorkFile(name)
            || inFlight.count(name) || replaced.count(name))
            return true;
        struct stat st;
        if (::stat((dir + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
        return true;
    });
}

}  // namespace

std::vector<std::string> ListSettingsFiles(const std::string &folder, const std::string &extension,
                                           bool withReplaced)
{
    std::vector<std::string> names;
    const std::string dir = EnsureDirSuffix(ToSlashPath(folder));
    // (A settings root on a share other stations save into at once.)
    bool noFolder = false;
    const int err = fileio::RetriedWhileUnreadable(
        [&] { return ListRecordsOnce(dir, extension, withReplaced, names, noFolder); });
    if (noFolder)
        return {};  // no folder yet: no records
    if (err)
        AfxThrowFileException(CFileException::OsErrorToCause(err), err, dir.c_str());
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        int byCase = StrCmpNoCase(a, b);
        return byCase != 0 ? byCase < 0 : a < b;
    });
    return names;
}

std::vector<std::string> SettingsFilesNamed(const std::string &folder, const std::string &extension,
                                            const std::function<bool(const std::string &path)> &bearsName)
{
    const std::string dir = EnsureDirSuffix(ToSlashPath(folder));
    std::vector<std::string> paths;
    for (const std::string &name : ListSettingsFiles(dir, extension, true))
        if (bearsName(dir + name))
            paths.push_back(dir + name);
    return paths;
}

void AddReplacedFile(std::vector<std::string> &files, const std::string &path)
{
    if (!path.empty() && std::find(files.begin(), files.end(), path) == files.end())
        files.push_back(path);
}

bool OthersCanWrite(const std::string &path)
{
    struct stat st;
    if (::stat(ToSlashPath(path).c_str(), &st) != 0)
        return true;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return true;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

void MakeSettingsFolder(const std::string &folder, const char *context)
{
    std::string path = ToSlashPath(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty())
        return;
    struct stat st;
    int error = 0;
    for (size_t end = path.find('/', 1); error == 0; end = path.find('/', end + 1)) {
        const std::string level = path.substr(0, end);
        if (::stat(level.c_str(), &st) != 0) {
            const int err = fileio::MakeDir(level.c_str(), 0700);
            if (err != 0 && err != EEXIST)
                error = err;
        }
        if (end == std::string::npos)
            break;
    }
    if (error == 0 && (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        error = ENOTDIR;
    if (error == 0)
        return;
    CString message;
    message.Format("Could not create folder %s: %s", path.c_str(), GetWindowsErrorText(error).GetString());
    ThrowBrondiException(context, __LINE__, message, "Creating folder");
}
