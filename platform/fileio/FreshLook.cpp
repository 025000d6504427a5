/*
 * Asks statx for a name's current state and hands it back as a struct stat, so callers can use it
 * like lstat's answer. FreshLstat and StandsThereNow both end in FreshLstatAt.
 */
#include "FreshLook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fileio {

namespace {

void CopyTime(const struct statx_timestamp &from, struct timespec *to)
{
    to->tv_sec = from.tv_sec;
    to->tv_nsec = from.tv_nsec;
}

}  // namespace

int FreshLstatAt(int at, const char *name, struct stat *st)
{
    // AT_STATX_FORCE_SYNC makes a FUSE, CIFS or NFS client ask its server
    // (a local file system ignores it).
    struct statx x;
    // On failure st keeps its old contents and errno is the one statx set.
    if (::statx(at, name, AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &x) != 0)
        return -1;
    *st = {};
    // statx gives device numbers as major and minor; makedev joins them into the dev_t that st_dev
    // holds.
    st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    st->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
    st->st_ino = x.stx_ino;
    st->st_mode = x.stx_mode;
    st->st_nlink = x.stx_nlink;
    st->st_uid = x.stx_uid;
    st->st_gid = x.stx_gid;
    st->st_size = static_cast<off_t>(x.stx_size);
    st->st_blksize = static_cast<blksize_t>(x.stx_blksize);
    st->st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
    CopyTime(x.stx_atime, &st->st_atim);
    CopyTime(x.stx_mtime, &st->st_mtim);
    CopyTime(x.stx_ctime, &st->st_ctim);
    return 0;
}

int FreshLstat(const std::string &path, struct stat *st) { return FreshLstatAt(AT_FDCWD, path.c_str(), st); }

bool StandsThereNow(const std::string &path)
{
    struct stat st;
    // Any failure gives false, not only a missing name; a link whose target is gone gives true.
    return FreshLstat(path, &st) == 0;
}

}  // namespace fileio
