#include "ScratchFolders.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "FileSteps.h"
#include "FolderEntries.h"
#include "PublishWritten.h"
#include "WriterNames.h"

namespace fileio {

namespace {

// Deeper than any writer's scratch goes: a planted tree stays.
constexpr int kDeepest = 16;

bool OwnFolder(const struct stat &st, dev_t device)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && st.st_dev == device;
}

// The names in the folder open as fd; false when it cannot be read to its
// end (a folder not listed is not known to be empty).
bool NamesIn(int fd, std::vector<std::string> &names)
{
    const int listing = ::dup(fd);
    const FolderListing dir(listing >= 0 ? ::fdopendir(listing) : nullptr);
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    const bool whole = ReadFolderEntries(dir.get(), [&](const char *name) {
                           if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                               names.push_back(name);
                           return true;
                       }) == 0;
    return whole;
}

// Empties the folder open as fd, working only through descriptors so that
// no name swapped in meanwhile leads elsewhere: regular files and links go,
// sub-folders of this user on the same disk are emptied and go.  True when
// the folder is empty.
bool EmptyFolder(int fd, dev_t device, int depth)
{
    std::vector<std::string> names;
    bool empty = NamesIn(fd, names);
    for (const std::string &name : names) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            empty = empty && errno == ENOENT;
            continue;
        }
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            empty = (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) && empty;
            continue;
        }
        bool gone = false;
        if (S_ISDIR(st.st_mode) && depth < kDeepest) {
            const int sub = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened;
            if (sub >= 0 && ::fstat(sub, &opened) == 0 && opened.st_ino == st.st_ino && OwnFolder(opened, device))
                gone = EmptyFolder(sub, device, depth + 1) && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0;
            if (sub >= 0)
                ::close(sub);
        }
        empty = empty && gone;
    }
    return empty;
}

}  // namespace

int CreateScratchFolder(const std::string &folder, const std::string &stem, std::string *scratch)
{
    const std::string prefix = EntryPrefix(folder);
    for (int n = 0; n < 1000; ++n) {
        *scratch = prefix + WorkFileName(stem, n, kScratchSuffix);
        const int err = MakeDir(scratch->c_str(), 0700);
        if (err != EEXIST) {
            if (err)
                scratch->clear();
            return err;
        }
    }
    scratch->clear();
    return EEXIST;
}

bool RemoveScratchFolder(const std::string &path)
{
    const std::string name = FileNameOf(path);
    const int parent = ::open(FolderPart(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    bool gone = false;
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st, now;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && OwnFolder(st, st.st_dev) && EmptyFolder(fd, st.st_dev, 0)
        && ::fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev
        && now.st_ino == st.st_ino)
        gone = ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
    if (fd >= 0)
        ::close(fd);
    ::close(parent);
    return gone;
}

bool IsDeadWritersScratch(const std::string &path) { return IsAbandonedWorkFile(path, kScratchSuffix); }

}  // namespace fileio
