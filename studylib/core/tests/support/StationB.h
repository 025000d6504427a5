// Other workstations for the share tests (SmbShare.h): work run in a child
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

// The host name the second station's processes have, and a third's.
inline constexpr char kHost[] = "station-b";
inline constexpr char kThirdHost[] = "station-c";

// Runs work as one station in a child of its own, started at once; Result
// collects what it returned ("" when the station failed, and the test
// fails).  A station with a host name (another computer) works in host-name
// and process-id namespaces of its own; given a folder to show at another
// path, also in a mount namespace where that folder (its own mount) stands
// at that path.  Without a host name it is this computer (station A).
// Started from a thread that is the test's only one.
class StationRun {
public:
    StationRun(const std::string &host, const std::function<std::string()> &work, const std::string &folder = "",
               const std::string &atPath = "")
        : m_host(host)
    {
        if (::pipe2(m_out, O_CLOEXEC) != 0)
            return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(m_out[0]);
            if (host.empty())
                Work(work);
            const int flags = CLONE_NEWUTS | CLONE_NEWPID | (atPath.empty() ? 0 : CLONE_NEWNS);
            if (::unshare(flags) != 0 || ::sethostname(host.data(), host.size()) != 0)
                ::_exit(2);
            if (!atPath.empty() && (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                                    || ::mount(folder.c_str(), atPath.c_str(), nullptr, MS_BIND, nullptr) != 0))
                ::_exit(3);
            // The first process of the new process-id namespace does the work.
            const pid_t worker = ::fork();
            if (worker == 0) {
                // This process learned its host's name before (it is kept).
                fileio::testing::SetThisHost(host);
                Work(work);
            }
            int status = 0;
            while (worker > 0 && ::waitpid(worker, &status, 0) < 0 && errno == EINTR) {
            }
            ::_exit(worker > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 6);
        }
        ::close(m_out[1]);
    }
    ~StationRun() { Result(); }
    StationRun(const StationRun &) = delete;
    StationRun &operator=(const StationRun &) = delete;

    // Waits for the station: what its work returned.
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
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "station " << (m_host.empty() ? std::string("A") : m_host) << ": wait status " << status
            << ", said: " << m_text;
        if (!m_host.empty() && !m_text.empty())
            m_text.pop_back();  // the line end the worker added
        return m_text;
    }

private:
    [[noreturn]] void Work(const std::function<std::string()> &work)
    {
        std::string text;
        try {
            text = work();
        } catch (...) {
            ThrownOut(m_out[1]);
        }
        if (!m_host.empty())
            text.push_back('\n');  // a station that said nothing still said a line
        ::_exit(::write(m_out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 5);
    }

    std::string m_host;
    int m_out[2] = {-1, -1};
    pid_t m_child = -1;
    std::string m_text;
};

// Runs work as station B (kHost): what it returned.
inline std::string OnStationB(const std::function<std::string()> &work, const std::string &bFolder = "",
                              const std::string &atAPath = "")
{
    return StationRun(kHost, work, bFolder, atAPath).Result();
}

// Runs work on station A in a child of its own (this computer's host name),
// started at once; Result collects what it returned ("" when it failed).
class OnStationA : public StationRun {
public:
    explicit OnStationA(const std::function<std::string()> &work) : StationRun("", work) {}
};

}  // namespace station_b
