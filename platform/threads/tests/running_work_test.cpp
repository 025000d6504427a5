// The exit hook of the running-work registry, in a child process that calls
// exit(7) while a work runs on another thread: the status is kept, a work
// that watches the stop ends and its thread goes no further, a work that
// never ends does not hold the exit up past the limit, an exit with no
// work running is an ordinary one (the host's own exit handlers run), and
// works that keep starting on other threads while the process exits never
// run once the hook has let the exit go on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "RunningWork.h"

namespace {

enum class Work { None, EndsOnStop, NeverEnds, OnTheExitingThread, KeepStarting };

int g_out = -1;  // the child's report pipe
// What the works of KeepStartingWorks do: how many began, and how many
// are inside their work now.
std::atomic<long> g_worksBegun{0};
std::atomic<int> g_worksInside{0};

// Threads that start short works one after another as fast as they can, as
// a host's threads calling into the library do.
constexpr int kStarters = 4;
// Kept where the leak checker finds them: they run until the process ends.
std::thread *g_starters[kStarters];

// The rounds of the works that keep starting: the exit meets them at another
// point each time.  Under AddressSanitizer each round forks an instrumented
// process and its exit runs the leak check (about a quarter of a second of
// processor time), so there the first and the last round and every fourth
// run; the normal build runs them all.
#ifdef CORVANE_SANITIZE_BUILD
constexpr int kRoundEvery = 4;
#else
constexpr int kRoundEvery = 1;
#endif
constexpr int kStartingRounds = 100;

void KeepStartingWorks()
{
    std::atomic<int> started{0};
    for (std::thread *&starter : g_starters)
        starter = new std::thread([&started] {
            ++started;
            for (;;) {
                const threads::RunningWork running;
                ++g_worksInside;
                ++g_worksBegun;
                for (int look = 0; look < 1000 && !threads::ProcessExiting(); ++look) {
                }
                --g_worksInside;
            }
        });
    while (started < kStarters)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Say(const char *word) { (void)!::write(g_out, word, std::char_traits<char>::length(word)); }

// The child: says what happened on g_out, then exit(7) on this thread.
[[noreturn]] void Child(Work work)
{
    // A host's own exit handler, registered before the library's first use.
    std::atexit([] {
        Say("[host handler]");
        // It runs after the library's hook: no work may be inside now, nor
        // begin while the host cleans up (which takes its time).
        const long begun = g_worksBegun;
        const bool inside = g_worksInside > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (inside || g_worksBegun != begun)
            Say("[a work ran during the exit]");
    });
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
    if (work == Work::KeepStarting)
        KeepStartingWorks();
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
        // Works that start just as the hook looks either count before it
        // (and it waits for them) or never run.  Repeated: the exit meets
        // them at another point each time.
        {"works that keep starting", Work::KeepStarting, "[host handler]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int rounds = c.work == Work::KeepStarting ? kStartingRounds : 1;
        for (int round = 0; round < rounds; ++round) {
            if (round % kRoundEvery != 0 && round != rounds - 1)
                continue;
            const auto [status, said] = RunChild(c.work);
            EXPECT_EQ(status, 7);
            ASSERT_EQ(said, c.said) << "round " << round;
        }
    }
}

}  // namespace
