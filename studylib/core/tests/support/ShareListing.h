// A test's own listing of a folder that may be on a share: the share's
// client may answer a listing with an I/O error for moments under load, and
// a check must neither fail on that nor read a listing cut short as whole.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "BusyRetry.h"
#include "FolderEntries.h"

namespace share_listing {

// One reading: 0, or the errno that cut it short.  A folder gone meanwhile
// below the first is left out.
inline int ListOnce(const std::string &folder, bool deep, bool top, std::vector<std::string> &paths)
{
    const fileio::FolderListing dir(::opendir(folder.c_str()));
    if (!dir)
        return errno == ENOENT && !top ? 0 : errno;
    std::vector<std::string> folders;
    const int err = fileio::ReadFolderEntries(dir.get(), [&](const std::string &name) {
        if (name == "." || name == "..")
            return true;
        const std::string path = folder + "/" + name;
        paths.push_back(path);
        struct stat st;
        if (deep && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            folders.push_back(path);
        return true;
    });
    if (err)
        return err;
    for (const std::string &sub : folders)
        if (const int inner = ListOnce(sub, deep, false, paths))
            return inner;
    return 0;
}

// The paths of the entries in folder (and below it when deep), read again
// from the start while the share answers EIO; a folder that is not there
// has none, and one that cannot be listed throws.
inline std::vector<std::string> EntriesIn(const std::string &folder, bool deep = false)
{
    std::vector<std::string> paths;
    const int err = fileio::RetriedWhileUnreadable([&] {
        paths.clear();
        return ListOnce(folder, deep, true, paths);
    });
    if (err == ENOENT)
        return {};
    if (err)
        throw std::system_error(err, std::generic_category(), "listing " + folder);
    return paths;
}

inline std::string NameOf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The hidden names in folder (the library's work files, claims and locks
// among them), as EntriesIn reads it.
inline std::vector<std::string> HiddenNamesIn(const std::string &folder)
{
    std::vector<std::string> hidden;
    for (const std::string &path : EntriesIn(folder))
        if (NameOf(path)[0] == '.')
            hidden.push_back(NameOf(path));
    return hidden;
}

}  // namespace share_listing
