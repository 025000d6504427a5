// What the share harnesses share: starting a program in a process group of
// its own and ending the group, waiting for a condition, unmounting a FUSE
// mount, a free port of 127.0.0.1; and the server:
//
// Samba's smbd serving a folder of a harness as one share on 127.0.0.1, on
// a port of its own (so several run side by side), with a private
// configuration (its own lock, state, cache, pid and log folders); the share
// is written as root.  Without a password it is a guest share; with one it
// asks for the user root and that password.  The server runs in a process
// group of its own and goes with the object (with the test process too,
// should it crash).  It needs root and the package samba; without them it
// says why not, for the test to skip.  Link corvane_process_testing.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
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
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ExfatStick.h"
#include "process.h"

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

namespace smb_share {

// Unmounts the FUSE mount at path: waits while it is busy (a FUSE disk
// learns of the last closes a moment after them), then detaches it.  A
// user's mount is left through fusermount3, as the kernel lets only root
// unmount.
inline void UnmountWhenIdle(const std::string &path)
{
    if (path.empty())
        return;
    const bool root = ::geteuid() == 0;
    const auto unmounted = [&] {
        if (root)
            return ::umount2(path.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT;
        std::string output;
        proc::Options options;
        options.capture = &output;
        options.timeout_ms = 60000;
        return proc::run(exfat_stick::ProgramPath("fusermount3"), {"fusermount3", "-u", "-q", path}, options)
                   .exit_code == 0;
    };
    if (WaitFor(unmounted, 60))
        return;
    if (root)
        ::umount2(path.c_str(), MNT_DETACH);
    else
        proc::run(exfat_stick::ProgramPath("fusermount3"), {"fusermount3", "-u", "-z", "-q", path});
}

// The first entry of folder whose name starts with head, or "".
inline std::string EntryStartingWith(const std::string &folder, const std::string &head)
{
    std::string found;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (const dirent *entry = ::readdir(dir))
            if (std::string(entry->d_name).rfind(head, 0) == 0) {
                found = entry->d_name;
                break;
            }
        ::closedir(dir);
    }
    return found;
}

// Every variable of this process's environment.
inline std::vector<std::string> Environment()
{
    std::vector<std::string> env;
    for (char **var = environ; var && *var; ++var)
        env.emplace_back(*var);
    return env;
}

// A desktop's share client started as a desktop session starts it.
struct DesktopSession {
    pid_t pid = -1;   // dbus-run-session's, leading the session's process group
    std::string bus;  // the session bus's address
    std::string why;  // when it did not come up
};

// Runs program (a shell command, exec'd) in a private D-Bus session
// (dbus-run-session) with this process's environment but for its bus and the
// variables named in replaced (prefixes: "XDG_" or "HOME="), with vars added
// (a bus address among them left out: the session sets its own); waits up
// to 60 s for mounted() (the client's FUSE mount) and the bus's address,
// which the session writes to work/bus.address.  Its output goes to
// work/session.out.  Its pid is set even when it did not come up, for the
// caller to end its group.
inline DesktopSession StartDesktopSession(const std::string &work, const std::string &program,
                                          const std::vector<std::string> &vars,
                                          const std::vector<std::string> &replaced,
                                          const std::function<bool()> &mounted)
{
    DesktopSession session;
    const std::string busFile = work + "/bus.address";
    const std::string script = "echo \"$DBUS_SESSION_BUS_ADDRESS\" > '" + busFile + ".new' && mv '" + busFile +
                               ".new' '" + busFile + "' && exec " + program;
    std::vector<std::string> env = Environment();
    for (std::string &var : env)
        for (const std::string &name : replaced)
            if (var.rfind(name, 0) == 0 || var.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0)
                var.clear();
    std::erase(env, std::string());
    for (const std::string &var : vars)
        if (var.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)  // the session's own
            env.push_back(var);
    const std::string log = work + "/session.out";
    session.pid = Start({exfat_stick::ProgramPath("dbus-run-session"), "--", exfat_stick::ProgramPath("sh"), "-c",
                         script},
                        env, log);
    if (session.pid < 0) {
        session.why = "dbus-run-session did not start";
        return session;
    }
    bool ended = false;
    const bool shown = WaitFor(
        [&] { return (ended = Ended(session.pid)) || (mounted() && ::access(busFile.c_str(), R_OK) == 0); }, 60);
    if (ended || !shown) {
        session.why = std::string(ended ? "the session ended" : "no mount within 60 s") + Tail(log);
        return session;
    }
    std::ifstream(busFile) >> session.bus;
    if (session.bus.empty())
        session.why = "the session told no bus address";
    return session;
}

// Runs a program (within a minute) with its standard input read from the
// file input: whether it exited 0.
inline bool RunWithInput(const std::vector<std::string> &argv, const std::string &input)
{
    const int in = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    std::string output;
    proc::Options options;
    options.capture = &output;
    options.input = in;
    options.timeout_ms = 60000;
    const proc::Result result = proc::run(argv[0], argv, options);
    ::close(in);
    return result.exit_code == 0;
}

}  // namespace smb_share

class SambaServer {
public:
    // work: the harness's own folder; the share serves work/served.
    explicit SambaServer(const std::string &work, const std::string &password = std::string())
        : m_served(work + "/served"), m_password(password)
    {
        using exfat_stick::ProgramPath;
        if (::geteuid() != 0) {
            m_why = "not root: a server writing as root needs it";
            return;
        }
        for (const char *program : {"smbd", "smbpasswd"})
            if (ProgramPath(program).empty()) {
                m_why = std::string(program) + " is not installed (package samba)";
                return;
            }
        static int serial = 0;
        m_shareName = "t" + std::to_string(::getpid()) + "n" + std::to_string(serial++);
        std::filesystem::create_directories(m_served);
        // smbd makes its sockets below its lock and ncalrpc folders, and a
        // socket's path holds 107 bytes at most: below a test's temporary
        // folder (itself in the test command's own) the server would not
        // start, so its folders lie in a short one of its own.
        char state[] = "/tmp/qtx-smb-XXXXXX";
        if (!::mkdtemp(state)) {
            m_why = std::string("no folder for the server's state: ") + std::strerror(errno);
            return;
        }
        m_state = state;
        // Another share (or anything) may take the port between asking and
        // binding: the server then ends, and another port is tried.
        for (int attempt = 0; attempt < 5 && m_smbd <= 0 && (attempt == 0 || m_port != 0); ++attempt)
            Start();
    }
    ~SambaServer()
    {
        if (m_smbd > 0)
            smb_share::EndGroup(m_smbd);
        std::error_code ec;
        if (!m_state.empty())
            std::filesystem::remove_all(m_state, ec);
    }
    SambaServer(const SambaServer &) = delete;
    SambaServer &operator=(const SambaServer &) = delete;

    bool Serving() const { return m_smbd > 0; }
    // Whether the server has ended since it started.
    bool Ended() const { return m_smbd <= 0 || smb_share::Ended(m_smbd); }
    const std::string &WhyNot() const { return m_why; }
    int Port() const { return m_port; }
    const std::string &ShareName() const { return m_shareName; }
    // The password of the user root ("" for a guest share).
    const std::string &Password() const { return m_password; }
    // The served folder on the local disk, for what the server really stores.
    const std::string &Served() const { return m_served; }

private:
    std::string ServerDir(const std::string &name) const { return m_state + "/" + name; }

    void Start()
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
             << "path = " << m_served << "\nread only = no\n"
             << (m_password.empty() ? "guest ok = yes\nguest only = yes\n" : "valid users = root\n")
             << "force user = root\n";
        const std::string confPath = ServerDir("smb.conf");
        WriteText(confPath, conf.str());
        if (!m_password.empty() && !AddUser(confPath))
            return;
        const std::string log = ServerDir("smbd.out");
        const pid_t pid = smb_share::Start({exfat_stick::ProgramPath("smbd"), "--foreground", "--no-process-group",
                                            "--debug-stdout", "--configfile=" + confPath},
                                           smb_share::Environment(), log);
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

    // The user root with the password, in the server's own user list.
    bool AddUser(const std::string &confPath)
    {
        const std::string answers = ServerDir("password.txt");
        smb_share::WriteText(answers, m_password + "\n" + m_password + "\n");
        if (smb_share::RunWithInput({exfat_stick::ProgramPath("smbpasswd"), "-c", confPath, "-a", "-s", "root"},
                                    answers))
            return true;
        m_why = "smbpasswd could not add the user root";
        m_port = 0;
        return false;
    }

    std::string m_served, m_password, m_shareName, m_why;
    std::string m_state;  // the server's own folders (configuration, sockets, log)
    int m_port = 0;
    pid_t m_smbd = -1;
};
