/*
 * Copies go in layers: the plain byte loop, then mode and times on top of it, then a flush, then
 * the publishing under a new name. Each layer returns 0 or an errno and stops at the first error
 * it gets. CopyFileNoReplace alone works from paths and closes what it opened; the descriptor
 * copies leave both ends open for their caller. SameBytes changes neither file.
 */
#include "FileCopy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "FileSteps.h"
#include "OwnModes.h"
#include "PublishWritten.h"

namespace fileio {

int OpenRegularFile(const std::string &source, struct stat *st)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int err = ::fstat(in, st) != 0 ? errno : 0;
    if (!err && !S_ISREG(st->st_mode))
        err = S_ISDIR(st->st_mode) ? EISDIR : EINVAL;
    if (!err)
        return in;
    ::close(in);
    // Set again after the close, which may overwrite errno.
    errno = err;
    return -1;
}

int CopyDescriptor(int in, int out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : 0;
        if (const int err = WriteAll(out, buffer, static_cast<std::size_t>(n)))
            return err;
    }
}

int CopyOpenFileUnsynced(int in, const struct stat &source, int out, mode_t mode)
{
    if (const int err = CopyDescriptor(in, out))
        return err;
    StartWriteback(out);
    if (const int err = SetOwnModeOf(out, mode))
        return err;
    // Times come last, as the writes above would move the modification time; a failure to set them
    // does not fail the copy.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out, times);
    return 0;
}

int CopyOpenFile(int in, const struct stat &source, int out, mode_t mode)
{
    if (const int err = CopyOpenFileUnsynced(in, source, out, mode))
        return err;
    return Sync(out);
}

int CopyFileNoReplace(const std::string &source, const std::string &destination)
{
    struct stat st;
    const int in = OpenRegularFile(source, &st);
    if (in < 0)
        return errno;
    std::string temp;
    const int out = CreateTemporaryBeside(destination, 0600, &temp);
    int err = out < 0 ? errno : 0;
    // Set-id and sticky bits are dropped and the owner can write: 0444 becomes 0644, 04755 becomes
    // 0755.
    if (!err)
        err = CopyOpenFile(in, st, out, (st.st_mode & 0777) | S_IRUSR | S_IWUSR);
    // A close can report a late write error, so it counts before the rename, but never hides an
    // earlier one.
    if (out >= 0 && ::close(out) != 0 && !err)
        err = errno;
    ::close(in);
    if (!err)
        err = RenameNoReplace(temp.c_str(), destination.c_str());
    if (err && !temp.empty())
        ::unlink(temp.c_str());
    return err;
}

namespace {

// Reads up to count bytes, as many as the file still has: how many, or -1.
ssize_t ReadFull(int fd, char *into, std::size_t count)
{
    std::size_t got = 0;
    // A read may return less than asked, so blocks of two equal files would differ in length
    // without this loop.
    while (got < count) {
        const ssize_t n = ::read(fd, into + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

}  // namespace

bool SameBytes(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    const int fa = OpenRegularFile(a, &sa);
    if (fa < 0)
        return false;
    const int fb = OpenRegularFile(b, &sb);
    bool same = fb >= 0 && sa.st_size == sb.st_size;
    constexpr std::size_t kBlock = 65536;
    const std::unique_ptr<char[]> ba(new char[kBlock]), bb(new char[kBlock]);
    while (same) {
        const ssize_t na = ReadFull(fa, ba.get(), kBlock), nb = ReadFull(fb, bb.get(), kBlock);
        same = na >= 0 && na == nb && std::memcmp(ba.get(), bb.get(), static_cast<std::size_t>(na)) == 0;
        // Equal files of 70000 bytes give 65536, 4464, then 0, which ends the loop with same still
        // true.
        if (na <= 0)
            break;
    }
    ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
}

}  // namespace fileio
