// A Windows share as a GNOME desktop mounts it: a Samba server of the
// test's own on 127.0.0.1 (support/SambaServer.h, a port of its own, the
// user root with a password), a private D-Bus session (dbus-run-session)
// running gvfsd with a private runtime folder, gvfsd's FUSE daemon
// gvfsd-fuse on <runtime>/gvfs, and the share mounted by
// "gio mount smb://127.0.0.1:PORT/SHARE" with the password given on its
// standard input.  Programs see it at
// <runtime>/gvfs/smb-share:port=PORT,server=127.0.0.1,share=SHARE (mount
// type fuse.gvfsd-fuse, without allow_other), Folder().  Everything goes
// with the object: the share unmounted, the FUSE mount left, the session's
// process group ended, the server stopped.  It needs root (a server writing
// as root) and the packages samba, dbus, gvfs-backends and gvfs-fuse;
// without them it says why not, for the test to skip.  Link
// corvane_process_testing.
//
// What this disk does (gvfs 1.50, Samba 4.17), measured: names ignore
// letter case; chmod and fchmod of any mode answer ENOTSUP (folders and
// files show 0700); opening an existing file for reading and writing, or
// for writing without O_TRUNC (appending aside), answers ENOTSUP, while
// creating a file or truncating one works; rename over a name and the
// no-replace rename work; no symbolic links (ENOTSUP), no hard links
// (EPERM); fsync, folder fsync, O_EXCL and flock (kept by the kernel) work.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DesktopShare.h"
#include "SambaServer.h"

namespace gvfs_share {

constexpr const char kGvfsd[] = "/usr/libexec/gvfsd";
constexpr const char kGvfsdFuse[] = "/usr/libexec/gvfsd-fuse";
constexpr const char kPassword[] = "Shared-Secret-1";

}  // namespace gvfs_share

class GvfsShare : public DesktopShare {
public:
    // server: another station's running server to mount instead of one of
    // its own.
    explicit GvfsShare(std::shared_ptr<SambaServer> server = nullptr) : DesktopShare("gvfs_share")
    {
        using exfat_stick::ProgramPath;
        if (::geteuid() != 0) {
            m_why = "not root: a server writing as root needs it";
            return;
        }
        for (const char *program : {"dbus-run-session", "gio"})
            if (ProgramPath(program).empty()) {
                m_why = std::string(program) + " is not installed (packages dbus, libglib2.0-bin)";
                return;
            }
        for (const char *program : {gvfs_share::kGvfsd, gvfs_share::kGvfsdFuse})
            if (::access(program, X_OK) != 0) {
                m_why = std::string(program) + " is not installed (packages gvfs-backends, gvfs-fuse)";
                return;
            }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_why = "no /dev/fuse";
            return;
        }
        if (!StartServer("gvfs-harness", gvfs_share::kPassword, "", std::move(server)))
            return;
        m_mount = m_runtime + "/gvfs";
        if (StartSession())
            MountShare();
    }
    ~GvfsShare()
    {
        if (m_mounted)
            Gio({"mount", "-u", Url()});
    }

private:
    std::string Url() const
    {
        return "smb://127.0.0.1:" + std::to_string(m_server->Port()) + "/" + m_server->ShareName();
    }

    // The session's variables: its own runtime folder and home, its bus, and
    // no volume monitors (nothing here has volumes to show).
    std::vector<std::string> SessionVariables() const
    {
        return {"XDG_RUNTIME_DIR=" + m_runtime, "HOME=" + m_home, "GIO_USE_VOLUME_MONITOR=unix",
                "DBUS_SESSION_BUS_ADDRESS=" + m_bus};
    }

    // Runs gio in the session, its standard input read from input ("" for
    // none): whether it exited 0.
    bool Gio(const std::vector<std::string> &args, const std::string &input = "/dev/null") const
    {
        std::vector<std::string> argv = {exfat_stick::ProgramPath("env")};
        for (const std::string &var : SessionVariables())
            argv.push_back(var);
        argv.push_back(exfat_stick::ProgramPath("gio"));
        argv.insert(argv.end(), args.begin(), args.end());
        return smb_share::RunWithInput(argv, input);
    }

    // gvfsd in a private D-Bus session; it starts gvfsd-fuse on
    // <runtime>/gvfs itself, as on a desktop.
    bool StartSession()
    {
        return StartSessionOf(
            gvfs_share::kGvfsd, SessionVariables(), {"XDG_RUNTIME_DIR=", "HOME=", "GIO_USE_VOLUME_MONITOR="},
            [&](dev_t below) {
                struct stat st {};
                return ::stat(m_mount.c_str(), &st) == 0 && st.st_dev != below;
            },
            "gvfsd did not mount gvfsd-fuse on " + m_mount);
    }

    void MountShare()
    {
        const std::string answers = m_work + "/gio-answers.txt";
        smb_share::WriteText(answers, std::string("root\nWORKGROUP\n") + m_server->Password() + "\n");
        if (!Gio({"mount", Url()}, answers)) {
            m_why = "gio mount " + Url() + " failed" + smb_share::Tail(m_work + "/session.out");
            return;
        }
        const std::string entry = smb_share::EntryStartingWith(m_mount, "smb-share:");
        if (entry.empty()) {
            m_why = "the share does not show below " + m_mount;
            return;
        }
        m_folder = m_mount + "/" + entry;
        m_mounted = true;
    }
};
