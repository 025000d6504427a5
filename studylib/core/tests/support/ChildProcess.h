// Runs a check in a forked child and returns its exit code (or -1).  With
// asUnprivileged the child first gives up the rights that pass over file
// modes (GiveUpFileRights), so that file permissions apply to it when the
// tests run as root.
#pragma once

#include <functional>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Makes this process, and every program it starts, obey file modes as an
// ordinary user does: root gives up CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH
// (from its effective, permitted and inheritable sets, and from its bounding
// set, which bounds what a program it runs gets back) and stays root.  It
// owns what the test made, so the owner's bits of a mode decide, as they do
// for a test run by an ordinary user; no other user is needed, who could not
// reach the build in a checkout under a folder only its owner may enter (a
// home folder of mode 0700).  False when they could not be given up.
inline bool GiveUpFileRights()
{
    const int rights[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, sets) != 0)
        return false;
    for (const int right : rights) {
        const unsigned bit = 1u << (right % 32);
        sets[right / 32].effective &= ~bit;
        sets[right / 32].permitted &= ~bit;
        sets[right / 32].inheritable &= ~bit;
        // Dropped from the bounding set while this process may still do so
        // (CAP_SETPCAP); a process that never had the right has nothing to drop.
        if (::prctl(PR_CAPBSET_READ, right, 0, 0, 0) == 1 && ::prctl(PR_CAPBSET_DROP, right, 0, 0, 0) != 0 &&
            ::geteuid() == 0)
            return false;  // a program it runs as root would have the right again
    }
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    return ::syscall(SYS_capset, &header, sets) == 0;
}

inline int RunInChild(const std::function<int()> &check, bool asUnprivileged = false)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        if (asUnprivileged && !GiveUpFileRights())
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
