#include "RunProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

std::string CommandText(const std::vector<std::string> &argv)
{
    std::string text;
    for (const std::string &a : argv) {
        if (!text.empty())
            text += ' ';
        text += a;
    }
    return text;
}

int DecodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Collects the program's exit status once it ends, so it leaves no zombie.
void ReapLater(pid_t pid)
{
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

int RunProgramAndWait(const std::vector<std::string> &argv, bool /*showWindow*/, int timeLimitMs, CString *message,
                      int *exitCode, const char *workingFolder)
{
    if (exitCode)
        *exitCode = -1;
    if (message)
        message->Empty();
    std::string command = CommandText(argv);
    if (argv.empty() || argv[0].empty()) {
        if (message)
            message->Format("Unable to start %s", command.c_str());
        return 1;
    }

    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (workingFolder && *workingFolder)
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        if (message)
            message->Format("Unable to start %s", command.c_str());
        return 1;
    }

    if (timeLimitMs == 0) {
        ReapLater(pid);
        return 0;
    }
    int status = 0;
    if (timeLimitMs < 0) {
        while (::waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                if (message)
                    message->Format("Unable to start %s", command.c_str());
                return 1;
            }
        }
        if (exitCode)
            *exitCode = DecodeStatus(status);
        return 0;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (exitCode)
                *exitCode = DecodeStatus(status);
            return 0;
        }
        if (r < 0 && errno != EINTR) {
            if (message)
                message->Format("Unable to start %s", command.c_str());
            return 1;
        }
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        if (pause < std::chrono::milliseconds(20))
            pause *= 2;
    }
    if (message)
        message->Format("%s did not terminate within %1.0f seconds.", command.c_str(), timeLimitMs / 1000.0);
    ReapLater(pid);
    return 2;
}
