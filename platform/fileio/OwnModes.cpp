#include "OwnModes.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include "DiskAbilities.h"
#include "FolderDisk.h"

namespace fileio {

namespace {

// The answers of a disk that refuses mode changes, where it could not be
// asked what it does with one (ModeRefusalHarmless).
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
    if (path.empty() || !OnlyThisUserCanEnter(path))
        return false;
    // The disk is asked once whether a mode it is given sticks: where none
    // does, the mode could keep nobody out, whatever the disk answered.
    const DiskAbilities disk = AbilitiesOfDisk(FolderForAbilities(path));
    if (disk.probed)
        return !disk.keepsModes;
    return RefusesModeChanges(err);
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
    return ModeRefusalHarmless(PathOf(fd), err) ? 0 : err;
}

}  // namespace fileio
