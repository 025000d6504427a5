// A second workstation for the share tests (SmbShare.h): work run in a child
// with a host name and process ids of its own, so that its process ids and
// host mean nothing to this process, as another computer's do.  Given a
// folder to show at another path, the child has a mount namespace of its
// own where that folder (its own mount) stands at that path.  Root only.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <string>

#include "BrondiException.h"
#include "WriterNames.h"

namespace station_b {

// Ends a station's child whose work threw (status 4), saying on its pipe
// what was thrown, for the test's message.  Called from a catch block.
[[noreturn]] inline void ThrownOut(int pipe)
{
    std::string what = "thrown: ";
    try {
        throw;
    } catch (const std::exception &e) {
        what += e.what();
    } catch (CException *e) {
        const std::string reason = CaughtReason(e);
        what += reason.empty() ? "a library exception without a text" : reason;
        e->Delete();
    } catch (...) {
        what += "not a standard exception";
    }
    what.push_back('\n');
    [[maybe_unused]] const ssize_t written = ::write(pipe, what.data(), what.size());
    ::_exit(4);
}

// The host name the second station's processes have.
inline constexpr char kHost[] = "station-b";

// Runs work as station B; what it returned, as text ("" when B failed, and
// the test fails).  Called from a thread that is the test's only one.
inline std::string OnStationB(const std::function<std::string()> &work, const std::string &bFolder = "",
                              const std::string &atAPath = "")
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return "";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const int flags = CLONE_NEWUTS | CLONE_NEWPID | (atAPath.empty() ? 0 : CLONE_NEWNS);
        if (::unshare(flags) != 0 || ::sethostname(kHost, sizeof kHost - 1) != 0)
            ::_exit(2);
        if (!atAPath.empty() && (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                                 || ::mount(bFolder.c_str(), atAPath.c_str(), nullptr, MS_BIND, nullptr) != 0))
            ::_exit(3);
        // The first process of the new process-id namespace does the work.
        const pid_t worker = ::fork();
        if (worker == 0) {
            // This process learned its host's name before (it is kept).
            fileio::testing::SetThisHost(kHost);
            std::string text;
            try {
                text = work();
            } catch (...) {
                ThrownOut(out[1]);
            }
            text.push_back('\n');
            ::_exit(::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 5);
        }
        int status = 0;
        while (worker > 0 && ::waitpid(worker, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(worker > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 6);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (child > 0 && ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "station B: wait status " << status << ", said: " << text;
    if (!text.empty())
        text.pop_back();
    return text;
}

// Runs work on station A in a child of its own (this computer's host name),
// started at once; Result collects what it returned ("" when it failed).
class OnStationA {
public:
    explicit OnStationA(const std::function<std::string()> &work)
    {
        if (::pipe2(m_out, O_CLOEXEC) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(m_out[0]);
            std::string text;
            try {
                text = work();
            } catch (...) {
                ThrownOut(m_out[1]);
            }
            ::_exit(::write(m_out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 5);
        }
        ::close(m_out[1]);
    }
    ~OnStationA() { Result(); }
    OnStationA(const OnStationA &) = delete;
    OnStationA &operator=(const OnStationA &) = delete;

    // Waits for the child: what its work returned.
    std::string Result()
    {
        if (m_child <= 0)
            return m_text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                m_text.append(buffer, static_cast<std::size_t>(n));
        ::close(m_out[0]);
        int status = 0;
        while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
        }
        m_child = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "station A: wait status " << status << ", said: " << m_text;
        return m_text;
    }

private:
    int m_out[2] = {-1, -1};
    pid_t m_child = -1;
    std::string m_text;
};

}  // namespace station_b
