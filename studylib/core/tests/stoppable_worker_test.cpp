#include <gtest/gtest.h>

#include <future>

#include "StartThread.h"
#include "StoppableWorker.h"
#include "UserCommandLine.h"

using namespace std::chrono_literals;

// Generous bounds: a loaded machine may be slow to run a new thread, but a
// wait that never ends is the fault these tests catch.
constexpr auto kBound = 10s;

TEST(StoppableWorker, StopsAWorkerThatListens)
{
    std::promise<void> running;
    std::atomic<int> rounds{0};
    CStoppableWorker worker;  // after what its work uses: it stops before they go
    worker.Start([&](const std::shared_ptr<CStoppableWorker::State> &state) {
        while (!state->StopRequested()) {
            if (++rounds == 1)
                running.set_value();
            std::this_thread::sleep_for(1ms);
        }
    });
    // The stop must reach a worker that is already at work, however late its thread started.
    ASSERT_EQ(running.get_future().wait_for(kBound), std::future_status::ready);
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_TRUE(worker.Stop(std::chrono::duration_cast<std::chrono::milliseconds>(kBound)));
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_GT(rounds.load(), 0);
}

TEST(StoppableWorker, LeavesAHungWorkerDetachedWithItsState)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> endedSeen = ended->get_future();
    {
        CStoppableWorker worker;
        worker.Start([release, ended](const std::shared_ptr<CStoppableWorker::State> &state) {
            while (!release->load())  // ignores the stop request
                std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(state->StopRequested());  // its state is still alive
            ended->set_value();
        });
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(worker.Stop(50ms));
        const auto waited = std::chrono::steady_clock::now() - begin;
        EXPECT_GE(waited, 50ms);  // it gave the worker its time
        EXPECT_LT(waited, kBound);  // and did not wait for the worker to end
    }
    *release = true;
    EXPECT_EQ(endedSeen.wait_for(kBound), std::future_status::ready);
}

// At the process's thread limit Start says so, and the worker is one that
// never ran: not running, stopped at once, ready for a later start.
TEST(StoppableWorker, AStartWithNoThreadIsReportedAndLeavesNothingRunning)
{
    std::atomic<int> ran{0};
    CStoppableWorker worker;
    auto work = [&](const std::shared_ptr<CStoppableWorker::State> &) { ++ran; };
    {
        threads::testing::FailingThreadStarts failing(1, threads::testing::kAllStarts);
        EXPECT_FALSE(worker.Start(work));
        EXPECT_EQ(threads::testing::ThreadStartsSeen(), 1);
    }
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_TRUE(worker.Stop(0ms));
    worker.RequestStop();
    EXPECT_EQ(ran.load(), 0);
    ASSERT_TRUE(worker.Start(work));
    EXPECT_TRUE(worker.Stop(std::chrono::duration_cast<std::chrono::milliseconds>(kBound)));
    EXPECT_EQ(ran.load(), 1);
}

TEST(UserCommandLine, WordsAndQuotesOnly)
{
    struct Case {
        const char *line;
        std::vector<std::string> words;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  \"/opt/my prog\"\t-x  ", {"/opt/my prog", "-x"}},
        {"p ;rm $(id) `id` 'q r' a|b >f", {"p", ";rm", "$(id)", "`id`", "'q", "r'", "a|b", ">f"}},
        {"p \"\" x\"y z\"w", {"p", "", "xy zw"}},
        {"p \\\"a", {"p", "\\a"}},
        {"", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SplitUserCommandLine(c.line), c.words) << c.line;
}
