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

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ExfatStick.h"
#include "TempFolder.h"

namespace smb_share {

using Clock = std::chrono::steady_clock;

// Polls ready every 20 ms until it holds or seconds pass.
template <typename Ready>
bool WaitFor(Ready ready, int seconds)
{
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (ready())
            return true;
        if (Clock::now() > end)
            return false;
        ::usleep(20000);
    }
}

// A program started in a session (and process group) of its own, its output
// into logFile, with environment env; -1 when it could not start.
inline pid_t Start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                   const std::string &logFile)
{
    // Everything the child needs is made before the fork: after it, only
    // calls safe in a child of a threaded process.
    std::vector<char *> args, envp;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string &var : env)
        envp.push_back(const_cast<char *>(var.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::setsid();
    // A test process that crashes runs no destructor: the program goes with
    // it (with the thread that started it, which is the test's).
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
        ::_exit(125);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
        ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
}

// Whether the program pid has ended (and collects it).
inline bool Ended(pid_t pid)
{
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    return got == pid || (got < 0 && errno == ECHILD);
}

// Ends the process group a program started by Start leads: asked first,
// then killed; waits until no process of the group is left.
inline void EndGroup(pid_t pid)
{
    ::kill(-pid, SIGTERM);
    if (!WaitFor([&] { return Ended(pid); }, 30))
        ::kill(-pid, SIGKILL);
    WaitFor([&] { return Ended(pid); }, 30);
    // Its helpers left in the group hold nothing that is kept: they go at
    // once, reaped by whoever inherited them.
    ::kill(-pid, SIGKILL);
    WaitFor([&] { return ::kill(-pid, 0) != 0; }, 30);
}

// A TCP port of 127.0.0.1 free at the time of asking (0 when none).
inline int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &size) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Whether something answers on 127.0.0.1:port.
inline bool Answers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

inline void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The last lines of a log, for a reason.
inline std::string Tail(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    std::string tail;
    for (size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i)
        tail += " | " + lines[i];
    return tail;
}

}  // namespace smb_share

class SmbShare {
public:
    SmbShare() : m_base("smb_share")
    {
        namespace fs = std::filesystem;
        using exfat_stick::ProgramPath;
        if (::geteuid() != 0) {
            m_why = "not root: a FUSE mount and a server writing as root need it";
            return;
        }
        for (const char *program : {"smbd", "smbnetfs"})
            if (ProgramPath(program).empty()) {
                m_why = std::string(program) + " is not installed (packages samba, smbnetfs)";
                return;
            }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_why = "no /dev/fuse";
            return;
        }
        static int serial = 0;
        m_shareName = "t" + std::to_string(::getpid()) + "n" + std::to_string(serial++);
        m_work = m_base.file("share-harness");
        m_served = m_work + "/served";
        m_home = m_work + "/home";
        m_mount = m_work + "/mnt";
        for (const std::string &dir : {m_served, m_home + "/.smb", m_mount})
            fs::create_directories(dir);
        // Another share (or anything) may take the port between asking and
        // binding: the server then ends, and another port is tried.
        for (int attempt = 0; attempt < 5 && m_smbd <= 0; ++attempt)
            StartServer();
        if (m_smbd <= 0)
            return;
        m_mounted = StartClient(m_home, m_mount, m_work + "/share", &m_client, &m_folder);
    }
    ~SmbShare()
    {
        // Other stations' mounts first: they hold the same server.
        for (const Station &station : m_stations) {
            for (const std::string &mount : {station.folder, station.mount})
                if (!smb_share::WaitFor([&] { return ::umount2(mount.c_str(), 0) == 0 || errno == EINVAL; }, 60))
                    ::umount2(mount.c_str(), MNT_DETACH);
            smb_share::EndGroup(station.client);
        }
        if (m_client > 0) {
            // Busy while the share learns of the last closes.
            for (const std::string &mount : {m_folder, m_mount})
                if (!mount.empty() && !smb_share::WaitFor([&] { return ::umount2(mount.c_str(), 0) == 0 || errno == EINVAL; }, 60))
                    ::umount2(mount.c_str(), MNT_DETACH);
            smb_share::EndGroup(m_client);
        }
        if (m_smbd > 0)
            smb_share::EndGroup(m_smbd);
    }
    SmbShare(const SmbShare &) = delete;
    SmbShare &operator=(const SmbShare &) = delete;

    bool Mounted() const { return m_mounted; }
    const std::string &WhyNot() const { return m_why; }
    // The share's folder as the mount shows it: where the test works.
    const std::string &Folder() const { return m_folder; }
    // The same folder on the server's local disk, for what the server really
    // stores (a name the share lists under an 8.3 name, for one).
    const std::string &Served() const { return m_served; }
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
    // A folder of the local disk beside the share (made if missing).
    std::string Local(const std::string &name) const
    {
        const std::string path = m_base.file(name);
        std::filesystem::create_directories(path);
        return path;
    }

private:
    std::string ServerDir(const std::string &name) const { return m_work + "/server/" + name; }

    void StartServer()
    {
        namespace fs = std::filesystem;
        using smb_share::WriteText;
        m_port = smb_share::FreePort();
        if (m_port == 0) {
            m_why = "no free port on 127.0.0.1";
            return;
        }
        std::ostringstream conf;
        conf << "[global]\n"
             << "server role = standalone server\n"
             << "bind interfaces only = yes\ninterfaces = 127.0.0.1\n"
             << "smb ports = " << m_port << "\n"
             << "disable netbios = yes\n"
             << "map to guest = Bad User\n"
             << "load printers = no\nprintcap name = /dev/null\ndisable spoolss = yes\n"
             << "usershare path =\n"
             << "log level = 0\nlog file = " << ServerDir("log") << "/log.%m\n";
        const std::pair<const char *, const char *> dirs[] = {
            {"lock", "lock directory"}, {"state", "state directory"}, {"cache", "cache directory"},
            {"private", "private dir"}, {"pid", "pid directory"},     {"ncalrpc", "ncalrpc dir"},
            {"bind", "binddns dir"}};
        fs::create_directories(ServerDir("log"));
        for (const auto &[dir, option] : dirs) {
            fs::create_directories(ServerDir(dir));
            conf << option << " = " << ServerDir(dir) << "\n";
        }
        conf << "passdb backend = tdbsam:" << ServerDir("private") << "/passdb.tdb\n"
             << "[" << m_shareName << "]\n"
             << "path = " << m_served << "\nread only = no\nguest ok = yes\nguest only = yes\n"
             << "force user = root\n";
        const std::string confPath = ServerDir("smb.conf");
        WriteText(confPath, conf.str());
        const std::string log = ServerDir("smbd.out");
        const pid_t pid = smb_share::Start({exfat_stick::ProgramPath("smbd"), "--foreground", "--no-process-group",
                                            "--debug-stdout", "--configfile=" + confPath},
                                           Environment(), log);
        if (pid < 0) {
            m_why = "smbd did not start";
            return;
        }
        bool ended = false;
        const bool answers = smb_share::WaitFor(
            [&] { return (ended = smb_share::Ended(pid)) || smb_share::Answers(m_port); }, 60);
        if (answers && !ended && !smb_share::Ended(pid)) {
            m_smbd = pid;
            return;
        }
        if (!ended)
            smb_share::EndGroup(pid);
        m_why = "smbd did not serve port " + std::to_string(m_port) + smb_share::Tail(log);
    }

    // Starts an smbnetfs client with its own home at mount and binds the
    // share's folder there at bindAt: true with client and folder set.
    bool StartClient(const std::string &home, const std::string &mount, const std::string &bindAt, pid_t *client,
                     std::string *folder)
    {
        using smb_share::WriteText;
        std::filesystem::create_directories(home + "/.smb");
        // libsmbclient's own files stay in the harness's folders too.
        WriteText(home + "/.smb/smb.conf", "[global]\ndisable netbios = yes\nname resolve order = host\n"
                                           "client min protocol = SMB2\n"
                                           "lock directory = " + home + "/.smb\n"
                                           "state directory = " + home + "/.smb\n"
                                           "cache directory = " + home + "/.smb\n"
                                           "private dir = " + home + "/.smb\n");
        const std::string config = home + "/.smb/smbnetfs.conf";
        WriteText(config, "smb_query_browsers false\nauth \"guest\" \"\"\n");
        ::chmod(config.c_str(), 0600);  // else smbnetfs ignores the auth line
        std::vector<std::string> env = Environment();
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
        const std::string path = mount + "/127.0.0.1:" + std::to_string(m_port) + "/" + m_shareName;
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
        if (!shown || smb_share::Ended(m_smbd)) {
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

    static std::vector<std::string> Environment()
    {
        std::vector<std::string> env;
        for (char **var = environ; var && *var; ++var)
            env.emplace_back(*var);
        return env;
    }

    struct Station {
        std::string mount, folder;
        pid_t client = -1;
    };

    TempFolder m_base;
    std::string m_work, m_served, m_home, m_mount, m_folder, m_shareName, m_why;
    int m_port = 0;
    pid_t m_smbd = -1, m_client = -1;
    bool m_mounted = false;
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
