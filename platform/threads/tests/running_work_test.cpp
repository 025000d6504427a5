// The exit hook of the running-work registry, in a child process that calls
// exit(7) while a work runs on another thread: the status is kept, a work
// that watches the stop ends and its thread goes no further, a work that
// never ends does not hold the exit up past the limit, and an exit with no
// work running is an ordinary one (the host's own exit handlers run).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "RunningWork.h"

namespace {

enum class Work { None, EndsOnStop, NeverEnds, OnTheExitingThread };

int g_out = -1;  // the child's report pipe

void Say(const char *word) { (void)!::write(g_out, word, std::char_traits<char>::length(word)); }

// The child: says what happened on g_out, then exit(7) on this thread.
[[noreturn]] void Child(Work work)
{
    // A host's own exit handler, registered before the library's first use.
    std::atexit([] { Say("[host handler]"); });
    { const threads::RunningWork firstUse; }
    std::atomic<bool> started{false};
    if (work == Work::EndsOnStop || work == Work::NeverEnds) {
        new std::thread([work, &started] {
            {
                const threads::RunningWork running;
                started = true;
                while (work == Work::NeverEnds || !threads::ProcessExiting())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                Say("[stopped]");
            }
            Say("[returned]");
        });
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (work == Work::OnTheExitingThread) {
        const threads::RunningWork running;
        std::exit(7);
    }
    std::exit(7);
}

// Runs the child: its exit status (-1 unless it exited) and what it said.
std::pair<int, std::string> RunChild(Work work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {-1, "no pipe"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        g_out = fds[1];
        Child(work);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            said.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

TEST(RunningWork, AnExitStopsTheRunningWorkAndKeepsTheHostsStatus)
{
    const struct {
        const char *name;
        Work work;
        const char *said;
    } cases[] = {
        {"no work running", Work::None, "[host handler]"},
        // Its thread does not go back into its caller.
        {"a work that ends on the stop", Work::EndsOnStop, "[stopped][host handler]"},
        // Given up after the limit: the process ends at once, with its status.
        {"a work that never ends", Work::NeverEnds, ""},
        // Exit called from within a work waits for no one.
        {"a work on the exiting thread", Work::OnTheExitingThread, "[host handler]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, said] = RunChild(c.work);
        EXPECT_EQ(status, 7);
        EXPECT_EQ(said, c.said);
    }
}

}  // namespace
