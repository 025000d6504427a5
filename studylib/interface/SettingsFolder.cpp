/*
 * Asks the file system directly which settings files a folder holds and who may write a path. The
 * two functions keep no state, and a failed call gives a result instead of an error.
 */
#include "SettingsFolder.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PathUtils.h"
#include "TextUtils.h"

std::vector<std::string> ListSettingsFiles(const std::string &folder, const std::string &extension)
{
    std::vector<std::string> names;
    const std::string dir = EnsureDirSuffix(ToSlashPath(folder));
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return names;
    const std::string suffix = "." + extension;
    while (dirent *e = ::readdir(d)) {
        std::string name = e->d_name;
        // The length test keeps the start given to substr from wrapping below zero: for ".cfg",
        // "a.cfg" goes on and "cfg" is skipped.
        if (name.empty() || name[0] == '.' || name.size() <= suffix.size())
            continue;
        if (StrCmpNoCase(name.substr(name.size() - suffix.size()), suffix) != 0)
            continue;
        struct stat st;
        // stat follows links, so a link to a regular file is listed too.
        if (::stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        int byCase = StrCmpNoCase(a, b);
        // Breaks ties such as "A.cfg" and "a.cfg", so the order does not depend on readdir.
        return byCase != 0 ? byCase < 0 : a < b;
    });
    return names;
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
