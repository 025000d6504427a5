// A Windows-like file share through FUSE, as a clinic's Linux desktop sees
// its file server: Samba's smbd serving a temporary folder on 127.0.0.1 (a
// port of its own, so several shares run side by side), mounted by smbnetfs
// below the same temporary folder; the share's folder there (HOST:PORT/SHARE
// below the mount) is bound to a plain path, Folder(), which the mount table
// lists as fuse.smbnetfs.  Each object runs its own smbd with a
// private configuration (its own lock, state, cache, pid and log folders, a
// guest share written as root) and its own smbnetfs with its own HOME; both
// run in process groups of their own and go with the object, whatever the
// test did (with the test process too, should it crash; a crash leaves the
// mount, ending in ENOTCONN).  It needs root (a FUSE mount, a server writing as root) and the
// programs (packages samba, smbnetfs, fuse3); without them it says why not,
// for the test to skip.  Link corvane_process_testing.
//
// What this disk does (Samba 4.17 with its default case settings, smbnetfs
// 0.6, SMB 3.1.1), measured:
// - names ignore letter case and keep the case they were made with;
// - no hard links (EPERM), no symbolic links (ENOSYS);
// - no rename that refuses to replace (renameat2 RENAME_NOREPLACE: EINVAL
//   onto a free name, EEXIST onto a taken one); a plain rename replaces;
// - fsync works on files and on folders;
// - chmod answers success and changes nothing: folders show 0755, files 0644;
// - a name holding : * " < > | or a control character fails with EIO, and
//   for about 3 s after it every call on the mount fails with EIO too;
// - a name holding ? is cut at the ? ("q?x" makes "q");
// - CON, aux, nul.txt and names ending in a dot or a space are made, but
//   listed only under 8.3 names ("CON" lists as something like "C73V9O~I";
//   the served folder holds "CON");
// - a file held open (by any process, this one too) cannot be removed or
//   renamed: EBUSY.  After the holder closes it, the share learns of the
//   close a moment later (FUSE sends the release behind the close).
// Files on the share are root's; the mount has no allow_other, so no other
// user can enter it whatever modes it shows.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SambaServer.h"
#include "TestDisk.h"

class SmbShare : public TestDisk {
public:
    // server: another station's running server to mount (as root, with its
    // password) instead of a guest share of its own.
    explicit SmbShare(std::shared_ptr<SambaServer> server = nullptr) : TestDisk("smb_share")
    {
        namespace fs = std::filesystem;
        using exfat_stick::ProgramPath;
        if (::geteuid() != 0) {
            m_why = "not root: a FUSE mount and a server writing as root need it";
            return;
        }
        if (ProgramPath("smbnetfs").empty()) {
            m_why = "smbnetfs is not installed (package smbnetfs)";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_why = "no /dev/fuse";
            return;
        }
        m_work = m_base.file("share-harness");
        m_home = m_work + "/home";
        m_mount = m_work + "/mnt";
        for (const std::string &dir : {m_home + "/.smb", m_mount})
            fs::create_directories(dir);
        m_server = server ? std::move(server) : std::make_shared<SambaServer>(m_work);
        if (!m_server->Serving()) {
            m_why = m_server->WhyNot();
            return;
        }
        m_mounted = StartClient(m_home, m_mount, m_work + "/share", &m_client, &m_folder);
    }
    ~SmbShare()
    {
        // Other stations' mounts first: they hold the same server.
        for (const Station &station : m_stations) {
            for (const std::string &mount : {station.folder, station.mount})
                smb_share::UnmountWhenIdle(mount);
            smb_share::EndGroup(station.client);
        }
        if (m_client > 0) {
            // Busy while the share learns of the last closes.
            for (const std::string &mount : {m_folder, m_mount})
                smb_share::UnmountWhenIdle(mount);
            smb_share::EndGroup(m_client);
        }
        m_server.reset();
    }

    // The share's folder (Folder(), as the mount shows it) on the server's
    // local disk, for what the server really stores (a name the share lists
    // under an 8.3 name, for one).
    const std::string &Served() const { return m_server->Served(); }
    // The same share mounted once more, as another workstation mounts it: a
    // client of its own (its own configuration, caches and mount, at the
    // kernel's default cache times), bound at a path of its own; the share's
    // folder there, or "" with WhyNot saying why.
    std::string AddStation()
    {
        const std::string name = "station" + std::to_string(m_stations.size() + 2);
        Station station;
        station.mount = m_work + "/" + name + "-mnt";
        station.folder = m_work + "/" + name + "-share";
        std::filesystem::create_directories(station.mount);
        const std::string home = m_work + "/" + name + "-home";
        const bool started = StartClient(home, station.mount, station.folder, &station.client, &station.folder);
        if (station.client > 0)
            m_stations.push_back(station);
        return started ? station.folder : std::string();
    }

private:
    // Starts an smbnetfs client with its own home at mount and binds the
    // share's folder there at bindAt: true with client and folder set.
    bool StartClient(const std::string &home, const std::string &mount, const std::string &bindAt, pid_t *client,
                     std::string *folder)
    {
        std::filesystem::create_directories(home + "/.smb");
        using smb_share::WriteText;
        // libsmbclient's own files stay in the harness's folders too.
        WriteText(home + "/.smb/smb.conf", "[global]\ndisable netbios = yes\nname resolve order = host\n"
                                             "client min protocol = SMB2\n"
                                             "lock directory = " + home + "/.smb\n"
                                             "state directory = " + home + "/.smb\n"
                                             "cache directory = " + home + "/.smb\n"
                                             "private dir = " + home + "/.smb\n");
        const std::string config = home + "/.smb/smbnetfs.conf";
        WriteText(config, "smb_query_browsers false\nauth \"" + std::string(m_server->Password().empty() ? "guest" : "root")
                              + "\" \"" + m_server->Password() + "\"\n");
        ::chmod(config.c_str(), 0600);  // else smbnetfs ignores the auth line
        std::vector<std::string> env = smb_share::Environment();
        for (std::string &var : env)
            if (var.rfind("HOME=", 0) == 0)
                var.clear();
        env.push_back("HOME=" + home);
        std::erase(env, std::string());
        const std::string log = home + "/smbnetfs.out";
        const pid_t pid = smb_share::Start({exfat_stick::ProgramPath("smbnetfs"), mount, "-f", "-o",
                                            "local_charset=UTF-8,log_file=" + home + "/smbnetfs.log"},
                                           env, log);
        if (pid < 0) {
            m_why = "smbnetfs did not start";
            return false;
        }
        *client = pid;
        // The host is named with the port: libsmbclient reaches only 445 else.
        const std::string path =
            mount + "/127.0.0.1:" + std::to_string(m_server->Port()) + "/" + m_server->ShareName();
        struct stat mountRoot {};
        ::stat(m_work.c_str(), &mountRoot);
        bool ended = false;
        const bool shown = smb_share::WaitFor(
            [&] {
                struct stat st {};
                if ((ended = smb_share::Ended(pid)))
                    return true;
                return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev != mountRoot.st_dev;
            },
            60);
        if (ended) {
            *client = -1;
            m_why = "smbnetfs ended before showing the share" + smb_share::Tail(log);
            ::umount2(mount.c_str(), MNT_DETACH);
            return false;
        }
        if (!shown || m_server->Ended()) {
            m_why = "the share did not show through smbnetfs within 60 s" + smb_share::Tail(home + "/smbnetfs.log");
            return false;
        }
        // Seen where the test works without the colon of the port in its
        // path, as a share mounted on port 445 (HOST/SHARE) is: the same
        // mount, bound there.
        *folder = bindAt;
        std::filesystem::create_directories(bindAt);
        if (::mount(path.c_str(), bindAt.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            m_why = "the share could not be bound to " + bindAt + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    struct Station {
        std::string mount, folder;
        pid_t client = -1;
    };

    std::shared_ptr<SambaServer> m_server;
    std::string m_work, m_home, m_mount;
    pid_t m_client = -1;
    std::vector<Station> m_stations;
};
// A file held open by another process for as long as the object lives, as a
// viewer on another workstation holds an image; on the share it cannot then
// be removed or renamed.
class HeldOpen {
public:
    explicit HeldOpen(const std::string &path)
    {
        int opened[2], release[2];
        if (::pipe2(opened, O_CLOEXEC) != 0)
            return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(opened[0]);
            ::close(opened[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(opened[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            const char told = fd >= 0 ? 'y' : 'n';
            (void)!::write(opened[1], &told, 1);
            char byte;
            while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            if (fd >= 0)
                ::close(fd);
            ::_exit(0);
        }
        ::close(opened[1]);
        ::close(release[0]);
        m_release = release[1];
        char told = 'n';
        while (m_pid > 0 && ::read(opened[0], &told, 1) < 0 && errno == EINTR) {
        }
        ::close(opened[0]);
        m_holding = m_pid > 0 && told == 'y';
    }
    ~HeldOpen()
    {
        if (m_release >= 0)
            ::close(m_release);
        int status = 0;
        if (m_pid > 0)
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
    }
    HeldOpen(const HeldOpen &) = delete;
    HeldOpen &operator=(const HeldOpen &) = delete;

    bool Holding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};
