#include <gtest/gtest.h>

#include "StoppableWorker.h"
#include "UserCommandLine.h"

using namespace std::chrono_literals;

TEST(StoppableWorker, StopsAWorkerThatListens)
{
    CStoppableWorker worker;
    std::atomic<int> rounds{0};
    worker.Start([&](const std::shared_ptr<CStoppableWorker::State> &state) {
        while (!state->StopRequested()) {
            ++rounds;
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(worker.IsRunning());
    EXPECT_TRUE(worker.Stop(2000ms));
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_GT(rounds.load(), 0);
}

TEST(StoppableWorker, LeavesAHungWorkerDetachedWithItsState)
{
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        CStoppableWorker worker;
        worker.Start([release, ended](const std::shared_ptr<CStoppableWorker::State> &state) {
            while (!release->load())  // ignores the stop request
                std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(state->StopRequested());  // its state is still alive
            *ended = true;
        });
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(worker.Stop(50ms));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    }
    *release = true;
    for (int i = 0; i < 2000 && !ended->load(); ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ended->load());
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
