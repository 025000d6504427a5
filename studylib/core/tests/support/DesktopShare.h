// What the desktops' share harnesses (GvfsShare.h, KioFuseShare.h) have in
// common: a work folder of their own below the harness's temporary folder
// with a home, a private runtime folder (0700, short, in /tmp), the test's Samba server,
// and, once started, a private D-Bus session whose process group and FUSE
// mount go with the object, before the server stops.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SambaServer.h"
#include "TestDisk.h"

class DesktopShare : public TestDisk {
public:
    // The share's folder (Folder(), as programs see it through the
    // desktop's mount) on the server's local disk, for what the server
    // really stores.
    const std::string &Served() const { return m_server->Served(); }

protected:
    explicit DesktopShare(const std::string &tag) : TestDisk(tag) {}
    ~DesktopShare()
    {
        if (m_session > 0) {
            smb_share::UnmountWhenIdle(m_mount);
            smb_share::EndGroup(m_session);
        }
        m_server.reset();
        std::error_code ec;
        if (!m_runtime.empty())
            std::filesystem::remove_all(m_runtime, ec);
    }

    // Makes the work folder (named work below the harness's folder), the
    // runtime folder and home (with extra, a folder below home), and starts
    // the server with password, or takes the running server given (another
    // station's, whose password it has): false, with m_why set, when it
    // does not serve.
    bool StartServer(const std::string &work, const char *password, const std::string &extra = "",
                     std::shared_ptr<SambaServer> given = nullptr)
    {
        namespace fs = std::filesystem;
        m_work = m_base.file(work);
        m_home = m_work + "/home";
        fs::create_directories(extra.empty() ? m_home : m_home + "/" + extra);
        // The session's programs make their sockets in the runtime folder,
        // and a socket's path holds 107 bytes at most: below a test's
        // temporary folder they would not connect, so it is a short one of
        // its own (mode 0700, as mkdtemp makes it).
        char runtime[] = "/tmp/qtx-run-XXXXXX";
        if (!::mkdtemp(runtime)) {
            m_why = std::string("no runtime folder: ") + std::strerror(errno);
            return false;
        }
        m_runtime = runtime;
        m_server = given ? std::move(given) : std::make_shared<SambaServer>(m_work, password);
        if (!m_server->Serving()) {
            m_why = m_server->WhyNot();
            return false;
        }
        return true;
    }

    // Starts program in a private D-Bus session with vars (replacing the
    // environment's that start as replaced do) and waits until mountedOver,
    // given the runtime folder's device, sees its FUSE mount: false, with
    // m_why starting with failure, when it did not come.
    bool StartSessionOf(const std::string &program, const std::vector<std::string> &vars,
                        const std::vector<std::string> &replaced, const std::function<bool(dev_t)> &mountedOver,
                        const std::string &failure)
    {
        struct stat below {};
        ::stat(m_runtime.c_str(), &below);
        const smb_share::DesktopSession session = smb_share::StartDesktopSession(
            m_work, program, vars, replaced, [&] { return mountedOver(below.st_dev); });
        m_session = session.pid;
        m_bus = session.bus;
        if (!session.why.empty())
            m_why = failure + ": " + session.why;
        return session.why.empty();
    }

    std::shared_ptr<SambaServer> m_server;
    std::string m_work, m_runtime, m_home, m_mount, m_bus;
    pid_t m_session = -1;
};
