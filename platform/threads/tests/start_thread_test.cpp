#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "StartThread.h"

namespace {

// Which of six starts run, for each way of failing them.
TEST(StartThread, TheChosenStartsFailAndTheOthersRun)
{
    struct Case {
        long first, count;
        const char *runs;  // one letter a start: y ran, n refused
    } cases[] = {
        {1, 1, "nyyyyy"}, {3, 1, "yynyyy"}, {6, 1, "yyyyyn"},
        {2, 3, "ynnnyy"}, {1, threads::testing::kAllStarts, "nnnnnn"}, {4, threads::testing::kAllStarts, "yyynnn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.count));
        std::string runs;
        std::atomic<int> ran{0};
        {
            threads::testing::FailingThreadStarts failing(c.first, c.count);
            for (int i = 0; i < 6; ++i) {
                std::optional<std::thread> thread = threads::StartThread([&ran] { ++ran; });
                runs += thread ? 'y' : 'n';
                if (thread)
                    thread->join();
            }
            EXPECT_EQ(threads::testing::ThreadStartsSeen(), 6);
        }
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(ran.load(), static_cast<int>(std::count(runs.begin(), runs.end(), 'y')));
    }
    // Once the scope is gone every start runs.
    std::optional<std::thread> thread = threads::StartThread([] {});
    ASSERT_TRUE(thread);
    thread->join();
}

}  // namespace
