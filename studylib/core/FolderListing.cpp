#include "FolderListing.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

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

bool ListFolder(const std::string &folder, std::vector<FolderFileEntry> &files, CStringArray &subFolders,
                std::set<std::string> *names)
{
    std::string base = ToSlashPath(folder);
    DIR *dir = ::opendir(base.empty() ? "." : base.c_str());
    if (!dir)
        return false;
    std::string prefix = EnsureDirSuffix(base);
    std::vector<FolderFileEntry> found;
    while (const dirent *entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || (name[0] == '.' && name != ".."))
            continue;
        if (names && name != "..")
            names->insert(name);
        std::string path = prefix + name;
        struct statx st;
        if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
            continue;  // vanished, or a link that leads nowhere
        if (S_ISDIR(st.stx_mode)) {
            InsertFolderPathSorted(subFolders, CString(SubFolderPath(base, name)));
            continue;
        }
        if (!S_ISREG(st.stx_mode) || st.stx_size == 0)
            continue;
        std::int64_t born = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
        found.push_back({name, path, static_cast<std::int64_t>(st.stx_size),
                         FileDateText(st.stx_mtime.tv_sec, born)});
    }
    ::closedir(dir);
    // Directory order is arbitrary here; the scan's steps look at files in
    // name order, so that every scan of the same folder gives the same result.
    std::sort(found.begin(), found.end(), [](const FolderFileEntry &a, const FolderFileEntry &b) {
        int c = StrCmpNoCase(a.name.c_str(), b.name.c_str());
        return c != 0 ? c < 0 : a.name < b.name;
    });
    files.insert(files.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return true;
}

std::set<std::string> ListedNames(const std::string &folder)
{
    std::set<std::string> names;
    std::string base = ToSlashPath(folder);
    DIR *dir = ::opendir(base.empty() ? "." : base.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            names.insert(entry->d_name);
    ::closedir(dir);
    return names;
}
