// A pyftpdlib FTP server on loopback for tests: one user with write rights on
// a given root folder, on a free port.  A child of the program's Python host
// (PyHost.h: a fork, not a fresh Python), stopped by its process id.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "PyHost.h"

// The scripted peer beside this header.
#ifndef FTPD_PEER_SCRIPT
#define FTPD_PEER_SCRIPT ""
#endif

class FtpServerProcess {
public:
    // peerScript empty: pyftpdlib's own command line; else that script
    // (ftpd_peer.py) with the extra arguments.
    FtpServerProcess(const std::string &root, const std::string &user, const std::string &password,
                     const std::string &peerScript = std::string(),
                     const std::vector<std::string> &extra = std::vector<std::string>())
    {
        // A port may be taken between our probe and the server's bind: retry.
        for (int attempt = 0; attempt < 5 && m_pid <= 0; ++attempt)
            Start(root, user, password, peerScript, extra);
        if (m_pid <= 0)
            throw std::runtime_error("pyftpdlib did not start");
    }
    ~FtpServerProcess() { Stop(); }
    FtpServerProcess(const FtpServerProcess &) = delete;
    FtpServerProcess &operator=(const FtpServerProcess &) = delete;

    int port() const { return m_port; }

    // Returns once the server has ended (SIGTERM, SIGKILL after 2 s).
    void Stop()
    {
        if (m_pid <= 0)
            return;
        PyHost::Get().Stop(m_pid);
        m_pid = -1;
    }

    static int FreePort()
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }

private:
    static bool Answers(int port)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }

    void Start(const std::string &root, const std::string &user, const std::string &password,
               const std::string &peerScript, const std::vector<std::string> &extra)
    {
        m_port = FreePort();
        std::vector<std::string> args = {"-m", "pyftpdlib", "-i", "127.0.0.1", "-p", std::to_string(m_port),
                                         "-u", user, "-P", password, "-d", root, "-w"};
        if (!peerScript.empty()) {
            args = {peerScript, "--port", std::to_string(m_port), "--user", user, "--password", password,
                    "--root", root};
            args.insert(args.end(), extra.begin(), extra.end());
        }
        PyHost &host = PyHost::Get();
        const int pid = host.Start(args);
        if (pid <= 0)
            return;
        // Up to 60 s: a busy machine may take over 10 s to start the server.
        for (int i = 0; i < 3000; ++i) {
            if (!host.Running(pid))
                return;  // it ended: the port was taken
            if (Answers(m_port)) {
                m_pid = pid;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(i < 50 ? 2 : 20));
        }
        host.Stop(pid);
    }

    pid_t m_pid = -1;
    int m_port = 0;
};
