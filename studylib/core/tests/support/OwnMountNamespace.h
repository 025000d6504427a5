// Lets a test program run by a user who is not root mount file systems of
// its own: it enters a user namespace in which it is the administrator and a
// mount namespace of its own, where the kernel allows unprivileged ones.  Its
// files stay the user's outside; its children (the programs and peers it
// starts) are in the same namespaces and see its mounts; nobody else does.
// The kernel refuses a process with more than one thread, so it is entered
// before any test starts.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ownmount {

inline bool WriteProcFile(const char *path, const std::string &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && whole;
}

// Enters the namespaces; "" when done, else what failed.
inline std::string Enter(uid_t uid, gid_t gid)
{
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return std::string("user namespace map: ") + std::strerror(errno);
    // Mounts made here stay here.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    return "";
}

// Whether a child that enters the namespaces can mount a tmpfs there: a
// kernel that allows the namespace but not the mount leaves this process as
// it was.
inline std::string TryInChild(uid_t uid, gid_t gid)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string where = std::string(tmp && *tmp ? tmp : "/tmp") + "/mount-check-XXXXXX";
    if (!::mkdtemp(where.data()))
        return std::string("mkdtemp: ") + std::strerror(errno);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::rmdir(where.c_str());
        return std::string("pipe: ") + std::strerror(errno);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::string why = Enter(uid, gid);
        if (why.empty() && ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
            why = std::string("mount tmpfs: ") + std::strerror(errno);
        if (!why.empty() && ::write(pipeFds[1], why.data(), why.size()) < 0)
            ::_exit(2);
        ::_exit(why.empty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string why;
    char buffer[256];
    ssize_t n;
    while (pid > 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        why.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (pid < 0)
        why = std::string("fork: ") + std::strerror(errno);
    else if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        why = why.empty() ? "the namespace check failed" : why;
    ::rmdir(where.c_str());
    return why;
}

}  // namespace ownmount

// For root: nothing to do (root mounts as it is).  For another user: enters
// the namespaces when a child shows that mounting works there.  Returns ""
// when this process may mount, else why it may not.
inline std::string EnterOwnMountNamespace()
{
    if (::geteuid() == 0)
        return "";
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    std::string why = ownmount::TryInChild(uid, gid);
    if (why.empty())
        why = ownmount::Enter(uid, gid);
    return why.empty() ? why : "no user and mount namespace for user " + std::to_string(uid) + " (" + why + ")";
}
