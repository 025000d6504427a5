// What the desktops' share harnesses (GvfsShare.h, KioFuseShare.h) have in
// common: a work folder of their own below the harness's temporary folder
// with a private runtime folder (0700) and home, the test's Samba server,
// and, once started, a private D-Bus session whose process group and FUSE
// mount go with the object, before the server stops.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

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
    }

    // Makes the work folder (named work below the harness's folder), the
    // runtime folder and home (with extra, a folder below home), and starts
    // the server with password: false, with m_why set, when it does not serve.
    bool StartServer(const std::string &work, const char *password, const std::string &extra = "")
    {
        namespace fs = std::filesystem;
        m_work = m_base.file(work);
        m_runtime = m_work + "/run";
        m_home = m_work + "/home";
        fs::create_directories(m_runtime);
        fs::create_directories(extra.empty() ? m_home : m_home + "/" + extra);
        fs::permissions(m_runtime, fs::perms::owner_all, fs::perm_options::replace);
        m_server = std::make_unique<SambaServer>(m_work, password);
        if (!m_server->Serving()) {
            m_why = m_server->WhyNot();
            return false;
        }
        return true;
    }

    std::unique_ptr<SambaServer> m_server;
    std::string m_work, m_runtime, m_home, m_mount, m_bus;
    pid_t m_session = -1;
};
