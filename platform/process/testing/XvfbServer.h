// Test support: an X server of the test's own (Xvfb), for tests that need a
// display other than the one they run on, or one that comes up late.
//
// The server says its display number on a pipe (-displayfd) once it accepts
// clients: the number, then a line end, in two writes.  The pipe is read to
// the line end: a reader that takes the number from its first read and closes
// the pipe makes the server's second write fail (EPIPE), and the server ends
// with "Cannot write display number to fd N" right after it came up, which a
// busy machine brings about whenever the reader runs between the two writes.
// Picking its own number, the server passes over those other servers hold
// ("server already running": their sockets, abstract ones too, whoever's they
// are) and takes the first free one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"

namespace proc_testing {

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;
    ~XvfbServer() { Stop(); }

    // Starts Xvfb with these options (a screen, say) on display n, or on a
    // display it picks itself when n is negative, and waits until it accepts
    // clients; false, with Why(), when it ended first or did not get ready
    // within a minute.
    bool Start(const std::vector<std::string> &options, int n = -1)
    {
        Stop();
        const std::string program = proc::find_in_path("Xvfb");
        if (program.empty())
            return Failed("Xvfb is not installed (package xvfb)");
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return Failed(std::string("pipe: ") + std::strerror(errno));
        const std::string fd = std::to_string(ready[1]), display = ":" + std::to_string(n);
        std::vector<std::string> args = {"Xvfb"};
        if (n >= 0)
            args.push_back(display);
        args.insert(args.end(), {"-displayfd", fd, "-nolisten", "tcp"});
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::fcntl(ready[1], F_SETFD, 0);  // the one descriptor the server keeps
            if (quiet >= 0) {
                ::dup2(quiet, 0);
                ::dup2(quiet, 1);
                ::dup2(quiet, 2);
            }
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(ready[1]);
        if (quiet >= 0)
            ::close(quiet);
        if (m_pid < 0) {
            ::close(ready[0]);
            return Failed(std::string("fork: ") + std::strerror(errno));
        }
        // Read to the line end; the pipe's end without it means the server
        // ended (its display taken, say).
        std::string said;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        bool ended = false;
        while (said.find('\n') == std::string::npos && !ended) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{ready[0], POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            char buffer[32];
            const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            ended = got <= 0;
            if (got > 0)
                said.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(ready[0]);
        const std::size_t end = said.find('\n');
        const int number = end == std::string::npos || end == 0 ? -1 : std::atoi(said.c_str());
        if (number >= 0 && (n < 0 || number == n)) {
            m_display = ":" + std::to_string(number);
            return true;
        }
        const std::string told = said.empty() ? "nothing" : "\"" + said + "\"";
        Stop();
        return Failed(ended ? "Xvfb ended (" + m_ended + ") having said " + told
                            : "Xvfb said " + told + " in a minute, no display number and line end");
    }

    // ":N" once started.
    const std::string &Display() const { return m_display; }
    pid_t Pid() const { return m_pid; }
    const std::string &Why() const { return m_why; }

    // Ends the server (it removes its socket and lock files itself on
    // SIGTERM) and reaps it, killing it outright after half a minute.
    void Stop()
    {
        m_display.clear();
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
        bool gone = false;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            int r;
            while ((r = ::poll(&p, 1, 30000)) < 0 && errno == EINTR) {
            }
            ::close(pidfd);
            gone = r == 1;
        }
        if (!gone)
            ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_ended = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                    : "signal " + std::to_string(WTERMSIG(status));
        m_pid = -1;
    }

private:
    bool Failed(const std::string &why)
    {
        m_why = why;
        return false;
    }

    pid_t m_pid = -1;
    std::string m_display;
    std::string m_why;
    std::string m_ended;  // how the last server ended
};

}  // namespace proc_testing
