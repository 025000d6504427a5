#include "OwnModes.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "FolderDisk.h"

namespace fileio {

namespace {

bool RefusesModeChanges(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM; }

// The path the descriptor was opened by, "" when the system does not say.
std::string PathOf(int fd)
{
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

bool ModeRefusalHarmless(const std::string &path, int err)
{
    return RefusesModeChanges(err) && !path.empty() && OnlyThisUserCanEnter(path);
}

int SetOwnMode(const std::string &path, mode_t mode)
{
    if (::chmod(path.c_str(), mode) == 0)
        return 0;
    const int err = errno;
    return ModeRefusalHarmless(path, err) ? 0 : err;
}

int SetOwnModeOf(int fd, mode_t mode)
{
    if (::fchmod(fd, mode) == 0)
        return 0;
    const int err = errno;
    return RefusesModeChanges(err) && ModeRefusalHarmless(PathOf(fd), err) ? 0 : err;
}

}  // namespace fileio
