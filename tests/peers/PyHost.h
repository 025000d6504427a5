// The test program's one Python (py_host.py beside this header): started on
// first use, it has the peers' libraries loaded and forks a child for each
// peer or script, as `/usr/bin/python3 ARGV...` would run it.  A fresh
// Python with pyftpdlib costs about 0.7 s of processor time, and a run
// through proc::run two forks of the test process (costly under
// AddressSanitizer); a child of the host a few milliseconds.  The host ends
// when the test program does, killing what it still runs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../tools/locprobe/JsonLine.h"

extern char **environ;

// The target defines PY_HOST_SCRIPT: the path of py_host.py.
static_assert(sizeof(PY_HOST_SCRIPT) > 1, "PY_HOST_SCRIPT names tests/peers/py_host.py");

class PyHost {
public:
    // The program's host; started at the first call (then held until the
    // program exits: a peer may be stopped from a static destructor).
    static PyHost &Get()
    {
        static PyHost *host = new PyHost;
        return *host;
    }

    // Starts argv (["-m", MODULE, ...] or [SCRIPT, ...]) with its output
    // going nowhere; its pid, or -1.
    int Start(const std::vector<std::string> &argv)
    {
        const std::string reply = Ask("{\"op\": \"start\", \"argv\": " + Json(argv) + "}");
        return reply.empty() ? -1 : std::atoi(reply.c_str());
    }
    // Runs argv (also ["-c", CODE, ...]) to its end; its exit code (128 +
    // the signal that ended it), or -1 when the host could not.  output:
    // what it printed, errors included.
    int Run(const std::vector<std::string> &argv, std::string *output = nullptr)
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/py_host_out_XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        const int fd = ::mkstemp(path.data());
        if (fd < 0)
            return -1;
        ::close(fd);
        const std::string reply =
            Ask("{\"op\": \"run\", \"argv\": " + Json(argv) + ", \"out\": " + Json(path.data()) + "}");
        if (output) {
            output->clear();
            if (FILE *f = std::fopen(path.data(), "rb")) {
                char buffer[8192];
                for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                    output->append(buffer, n);
                std::fclose(f);
            }
        }
        ::unlink(path.data());
        return reply.empty() || reply[0] == '-' ? -1 : std::atoi(reply.c_str());
    }
    // True while the child runs.
    bool Running(int pid) { return Ask("{\"op\": \"poll\", \"pid\": " + std::to_string(pid) + "}") == "running"; }
    // Ends the child (SIGTERM, SIGKILL after 2 s) and returns once it has.
    void Stop(int pid) { Ask("{\"op\": \"stop\", \"pid\": " + std::to_string(pid) + "}"); }

private:
    PyHost()
    {
        // One socket both ways: a write to a host that is gone fails here
        // (MSG_NOSIGNAL) instead of ending the program with SIGPIPE.
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string python = "/usr/bin/python3", script = PY_HOST_SCRIPT;
        char *argv[] = {python.data(), script.data(), nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (rc != 0) {
            ::close(ends[0]);
            return;
        }
        // Not waited for: it ends when this program's end closes its socket.
        m_socket = ends[0];
    }

    // One request and its one-line answer ("" when the host is gone).  The
    // child gets this program's environment and folder of the moment, as a
    // program started here would.
    std::string Ask(const std::string &request)
    {
        std::string line = request.substr(0, request.size() - 1) + ", \"env\": {";
        const char *comma = "";
        for (char **e = environ; *e; ++e)
            if (const char *equals = std::strchr(*e, '=')) {
                line += comma + Json(std::string(*e, static_cast<size_t>(equals - *e))) + ": " + Json(equals + 1);
                comma = ", ";
            }
        char cwd[4096];
        line += "}, \"cwd\": " + Json(::getcwd(cwd, sizeof cwd) ? cwd : "/") + "}\n";
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_socket < 0)
            return "";
        for (size_t done = 0; done < line.size();) {
            const ssize_t n = ::send(m_socket, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return "";
            done += static_cast<size_t>(n);
        }
        std::string reply;
        for (char c;;) {
            const ssize_t n = ::recv(m_socket, &c, 1, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n != 1 || c == '\n')
                break;
            reply += c;
        }
        return reply;
    }

    static std::string Json(const std::string &text) { return JsonLine::Quote(text); }
    static std::string Json(const std::vector<std::string> &list)
    {
        std::string out = "[";
        for (size_t i = 0; i < list.size(); ++i)
            out += (i ? ", " : "") + Json(list[i]);
        return out + "]";
    }

    std::mutex m_lock;
    int m_socket = -1;
};
