// A Windows share as a KDE Plasma desktop hands it to programs that are not
// KDE's: a Samba server of the test's own on 127.0.0.1 (support/
// SambaServer.h, a port of its own, the user root with a password), a
// private D-Bus session (dbus-run-session) with a private runtime folder,
// home and configuration (KWallet off) running kio-fuse, which mounts itself
// on <runtime>/kio-fuse-XXXXXX; the password handed to kpasswdserver (the
// kiod5 module the bus starts) through its addAuthInfo call, kept for the
// session, and then org.kde.KIOFuse.VFS.mountUrl("smb://root@127.0.0.1:PORT/
// SHARE"), which answers the share's folder there:
// <runtime>/kio-fuse-XXXXXX/smb/root@127.0.0.1:PORT/SHARE (mount type
// fuse.kio-fuse, without allow_other), Folder().  The password is never part
// of a path; it shows for a moment on busctl's command line, as the tests'
// own.  Everything goes with the object: the FUSE mount left, the session's
// process group (bus, kio-fuse, kiod5, the smb workers) ended, the server
// stopped.  It needs root (a server writing as root) and the packages
// samba, dbus, kio-fuse, kio-extras (the smb worker), libglib2.0-bin
// (gdbus) and systemd (busctl); without them it says why not, for the test
// to skip.  Link corvane_process_testing.
//
// What this disk does (kio-fuse 5.0.1, kio-extras 22.12, Samba 4.17),
// measured: chmod, fchmod, utimensat and futimens answer ENOTTY; files show
// 0644 and folders 0755; no hard links (EPERM), no symbolic links (ENOTTY);
// the no-replace rename works onto a free name; writes in place and fsync
// work; statvfs answers 0 blocks, 0 free; a file another process holds open
// cannot be removed (EBUSY) but can be renamed; names ignore letter case;
// a change made on the server behind the mount is listed some 30 s later:
// a folder not listed in the last 30 s is listed from the server, its change
// time then shown as that moment, and otherwise that picture is shown again
// with the names looked up since.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DesktopShare.h"
#include "SambaServer.h"

namespace kio_fuse_share {

constexpr const char kPassword[] = "Shared-Secret-2";

// Where Debian puts the programs and plugins of a library's architecture.
inline std::vector<std::string> ArchitectureDirs()
{
    std::vector<std::string> dirs;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/usr/lib", ec))
        if (entry.path().filename().string().find("-linux-") != std::string::npos)
            dirs.push_back(entry.path().string());
    dirs.push_back("/usr/lib");
    dirs.push_back("/usr");
    return dirs;
}

// The first of the files named rest below an architecture's folder, or "".
inline std::string InArchitectureDir(const std::string &rest)
{
    for (const std::string &dir : ArchitectureDirs())
        if (::access((dir + "/" + rest).c_str(), R_OK) == 0)
            return dir + "/" + rest;
    return {};
}

// gdbus's answer of one string, "('text',)", as the text.
inline std::string StringAnswered(const std::string &answer)
{
    const std::size_t open = answer.find("('"), close = answer.rfind("',)");
    return open == std::string::npos || close == std::string::npos || close < open + 2
               ? std::string()
               : answer.substr(open + 2, close - open - 2);
}

}  // namespace kio_fuse_share

class KioFuseShare : public DesktopShare {
public:
    // server: another station's running server to mount instead of one of
    // its own.
    explicit KioFuseShare(std::shared_ptr<SambaServer> server = nullptr) : DesktopShare("kio_fuse_share")
    {
        using exfat_stick::ProgramPath;
        if (::geteuid() != 0) {
            m_why = "not root: a server writing as root needs it";
            return;
        }
        for (const char *program : {"dbus-run-session", "gdbus", "busctl"})
            if (ProgramPath(program).empty()) {
                m_why = std::string(program) + " is not installed (packages dbus, libglib2.0-bin, systemd)";
                return;
            }
        m_kioFuse = kio_fuse_share::InArchitectureDir("libexec/kio-fuse");
        if (m_kioFuse.empty() || ::access(m_kioFuse.c_str(), X_OK) != 0) {
            m_why = "kio-fuse is not installed (package kio-fuse)";
            return;
        }
        if (kio_fuse_share::InArchitectureDir("qt5/plugins/kf5/kio/smb.so").empty()) {
            m_why = "KIO's smb worker is not installed (package kio-extras)";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_why = "no /dev/fuse";
            return;
        }
        if (!StartServer("kio-fuse-harness", kio_fuse_share::kPassword, ".config", std::move(server)))
            return;
        // No wallet: kpasswdserver keeps what it is given for the session.
        smb_share::WriteText(m_home + "/.config/kwalletrc", "[Wallet]\nEnabled=false\n");
        if (StartSession() && GivePassword())
            MountShare();
    }
private:
    // The session's own runtime folder, home and configuration, and Qt
    // without a display (kiod5 shows no window here).
    std::vector<std::string> SessionVariables() const
    {
        return {"XDG_RUNTIME_DIR=" + m_runtime, "HOME=" + m_home, "XDG_CONFIG_HOME=" + m_home + "/.config",
                "XDG_CACHE_HOME=" + m_home + "/.cache", "XDG_DATA_HOME=" + m_home + "/.local/share",
                "QT_QPA_PLATFORM=offscreen"};
    }

    // Runs a program with the session's variables and its bus: its output
    // when it exited 0, else "" with ok false.
    std::string InSession(const std::vector<std::string> &args, bool *ok) const
    {
        std::vector<std::string> argv = {exfat_stick::ProgramPath("env")};
        for (const std::string &var : SessionVariables())
            argv.push_back(var);
        argv.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus);
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        proc::Options options;
        options.capture = &output;
        options.timeout_ms = 60000;
        *ok = proc::run(argv[0], argv, options).exit_code == 0;
        if (!*ok)
            m_lastOutput = output;
        return *ok ? output : std::string();
    }

    // kio-fuse in a private D-Bus session; it mounts itself below the
    // runtime folder at once.
    bool StartSession()
    {
        return StartSessionOf(
            m_kioFuse + " -f", SessionVariables(), {"XDG_", "HOME=", "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="},
            [&](dev_t below) {
                const std::string entry = smb_share::EntryStartingWith(m_runtime, "kio-fuse-");
                struct stat st {};
                if (entry.empty() || ::stat((m_runtime + "/" + entry).c_str(), &st) != 0 || st.st_dev == below)
                    return false;
                m_mount = m_runtime + "/" + entry;
                return true;
            },
            "kio-fuse did not mount itself below " + m_runtime);
    }

    // The share's user and password for the session, as the desktop's
    // password dialog leaves them ("keep" set).  The smb worker asks for
    // the server's name and the share, without the port.
    bool GivePassword()
    {
        bool ok = false;
        InSession({exfat_stick::ProgramPath("busctl"), "--address=" + m_bus, "call", "org.kde.kpasswdserver",
                   "/modules/kpasswdserver", "org.kde.KPasswdServer", "addAuthInfo",
                   // version, url, user, password, prompt, caption, comment,
                   // comment label, realm, digest; verify path, read-only,
                   // keep, modified; no extra fields; window 0
                   "(ysssssssssbbbba{s(siv)})x", "1", "smb://127.0.0.1/" + m_server->ShareName(), "root",
                   m_server->Password(), "", "", "", "", "", "", "true", "false", "true", "true", "0", "0"},
                  &ok);
        if (!ok)
            m_why = "kpasswdserver did not take the password:" + m_lastOutput + smb_share::Tail(m_work + "/session.out");
        return ok;
    }

    void MountShare()
    {
        const std::string url =
            "smb://root@127.0.0.1:" + std::to_string(m_server->Port()) + "/" + m_server->ShareName();
        bool ok = false;
        const std::string answer =
            InSession({exfat_stick::ProgramPath("gdbus"), "call", "--session", "--timeout", "60", "--dest",
                       "org.kde.KIOFuse", "--object-path", "/org/kde/KIOFuse", "--method",
                       "org.kde.KIOFuse.VFS.mountUrl", url},
                      &ok);
        const std::string folder = kio_fuse_share::StringAnswered(answer);
        struct stat st {};
        if (!ok || folder.rfind(m_mount + "/", 0) != 0 || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            m_why = "kio-fuse did not mount " + url + ": " + (ok ? answer : m_lastOutput) +
                    smb_share::Tail(m_work + "/session.out");
            return;
        }
        m_folder = folder;
        m_mounted = true;
    }

    std::string m_kioFuse;  // the program, found in the architecture's libexec
    mutable std::string m_lastOutput;
};
