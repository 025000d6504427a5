// Runs a check in a forked child and returns its exit code (or -1).  With
// asUnprivileged the child first drops to the "nobody" user and group, with
// no other groups (root's group would still open root's files), when the
// tests run as root, so that file permissions apply to it.
#pragma once

#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

inline int RunInChild(const std::function<int()> &check, bool asUnprivileged = false)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (asUnprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(90);
        int rc = 91;
        try {
            rc = check();
        } catch (...) {
            rc = 92;
        }
        ::_exit(rc);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
