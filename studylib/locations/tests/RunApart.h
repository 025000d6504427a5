// Runs a program (never a shell) and keeps its standard output and its
// standard error apart, from one run: a test that wants a program's lines
// and, when it fails, its messages need not run it twice.  Or both in one
// stream, as proc::run's capture keeps them, without its keeper.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char **environ;

namespace proc_testing {

struct RanApart {
    int exit_code = -1;     // -1 when it did not start or did not exit normally
    int term_signal = 0;    // the signal that ended it
    bool timed_out = false;  // killed at the time limit
    std::string output;     // standard output
    std::string errors;     // standard error
};

// Where the child's standard error goes: a pipe of its own (errors), or
// the standard output's, in the order written (as a terminal shows them).
enum class ErrorsTo { Apart, Output };

// program is a path; argv[0] is the child's argument 0.  The child reads
// /dev/null, inherits our environment and starts with no blocked signals and
// SIGPIPE at its default; it is killed when still running after timeout_ms.
// Spawned, not forked: under AddressSanitizer a fork of the test process
// (two for proc::run, its keeper's and the program's) costs more than a
// short program's whole run.
inline RanApart RunApart(const std::string &program, const std::vector<std::string> &argv, int timeout_ms,
                         ErrorsTo errorsTo = ErrorsTo::Apart)
{
    RanApart ran;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return ran;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return ran;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errorsTo == ErrorsTo::Output ? out[1] : err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return ran;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto msLeft = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    // Both outputs until the program closes them (it ends) or the time is up.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&ran.output, &ran.errors};
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && !ran.timed_out) {
        const int r = ::poll(fds, 2, msLeft());
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            ran.timed_out = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            } else {
                into[i]->append(buffer, static_cast<size_t>(n));
            }
        }
    }
    for (pollfd &p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    // The program has closed its outputs (it is ending), or its time is up.
    if (ran.timed_out)
        ::kill(pid, SIGKILL);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, ran.timed_out ? 0 : WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            return ran;
        if (msLeft() == 0) {
            ran.timed_out = true;
            ::kill(pid, SIGKILL);
        } else {
            ::poll(nullptr, 0, 10);
        }
    }
    if (WIFEXITED(status) && !ran.timed_out)
        ran.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        ran.term_signal = WTERMSIG(status);
    return ran;
}

}  // namespace proc_testing
