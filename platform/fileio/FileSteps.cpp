#include "FileSteps.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

namespace {

std::atomic<long> g_armedAt{0};  // 0: nothing armed
std::atomic<long> g_steps{0};
std::atomic<int> g_error{0};
std::atomic<int> g_exitStatus{-1};  // >= 0: end the process instead of failing
std::atomic<bool> g_fired{false};

// Counts one step; true when this step is to fail (errno is then set).
bool StepFails()
{
    if (g_armedAt.load(std::memory_order_relaxed) == 0)
        return false;
    const long step = ++g_steps;
    if (step != g_armedAt.load())
        return false;
    g_fired = true;
    if (g_exitStatus.load() >= 0)
        ::_exit(g_exitStatus.load());
    errno = g_error.load();
    return true;
}

int Result(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

ssize_t Write(int fd, const void *data, std::size_t count)
{
    if (StepFails())
        return -1;
    return ::write(fd, data, count);
}

int WriteAll(int fd, const void *data, std::size_t count)
{
    const char *p = static_cast<const char *>(data);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = Write(fd, p + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int Sync(int fd)
{
    if (StepFails())
        return errno;
    return ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
}

int Rename(const char *from, const char *to)
{
    if (StepFails())
        return errno;
    return Result(::rename(from, to));
}

int RenameNoReplace(const char *from, const char *to)
{
    if (StepFails())
        return errno;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // No such rename on this file system: a link fails where to exists.
    if (::link(from, to) != 0)
        return errno;
    ::unlink(from);
    return 0;
}

int Link(const char *from, const char *to)
{
    if (StepFails())
        return errno;
    return Result(::link(from, to));
}

int Unlink(const char *path)
{
    if (StepFails())
        return errno;
    return Result(::unlink(path));
}

int MakeDir(const char *path, mode_t mode)
{
    if (StepFails())
        return errno;
    return Result(::mkdir(path, mode));
}

std::string TemporaryName(const std::string &path, int n)
{
    return path + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
}

int CreateTemporaryBeside(const std::string &path, mode_t mode, std::string *temp)
{
    for (int n = 0; n < 1000; ++n) {
        *temp = TemporaryName(path, n);
        int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    temp->clear();
    errno = err;
    return -1;
}

namespace {
// The writer's process id in "<name>.<pid>.<n><suffix>", else 0.
long WriterOf(const std::string &name, const std::string &suffix)
{
    if (name.size() <= suffix.size() + 4 || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string rest = name.substr(0, name.size() - suffix.size());
    const std::size_t numberDot = rest.find_last_of('.');
    if (numberDot == std::string::npos || numberDot == 0 || numberDot + 1 == rest.size())
        return 0;
    for (std::size_t i = numberDot + 1; i < rest.size(); ++i)
        if (rest[i] < '0' || rest[i] > '9')
            return 0;
    const std::size_t pidDot = rest.find_last_of('.', numberDot - 1);
    if (pidDot == std::string::npos || pidDot == 0 || pidDot + 1 == numberDot)
        return 0;
    long pid = 0;
    for (std::size_t i = pidDot + 1; i < numberDot; ++i) {
        if (rest[i] < '0' || rest[i] > '9' || pid > (1L << 40))
            return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    return pid;
}
}  // namespace

bool IsDeadWritersFile(const std::string &name, const std::string &suffix)
{
    const long pid = WriterOf(name, suffix);
    if (pid <= 0 || pid == ::getpid())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool IsDeadWritersTemporary(const std::string &name) { return IsDeadWritersFile(name, ".tmp"); }

bool IsWritersWorkFile(const std::string &name)
{
    return WriterOf(name, ".tmp") > 0 || WriterOf(name, ".journal") > 0;
}

int RemoveDeadWritersTemporaries(const std::string &folder)
{
    DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return 0;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    int removed = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsDeadWritersTemporary(name))
            continue;
        struct stat st;
        const std::string path = prefix + name;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

int ReplaceFileWith(const std::string &path, const std::string &text, mode_t mode)
{
    std::string temp;
    int fd = CreateTemporaryBeside(path, mode, &temp);
    if (fd < 0)
        return errno;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);
    int err = WriteAll(fd, text.data(), text.size());
    if (!err)
        err = Sync(fd);
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err)
        err = Rename(temp.c_str(), path.c_str());
    if (err)
        ::unlink(temp.c_str());
    return err;
}

namespace testing {

void ArmFailure(long n, int error)
{
    Disarm();
    g_error = error;
    g_armedAt = n;
}

void ArmExit(long n, int status)
{
    Disarm();
    g_exitStatus = status;
    g_armedAt = n;
}

void Disarm()
{
    g_armedAt = 0;
    g_steps = 0;
    g_error = 0;
    g_exitStatus = -1;
    g_fired = false;
}

long StepsTaken() { return g_steps.load(); }

bool Fired() { return g_fired.load(); }

}  // namespace testing

}  // namespace fileio
