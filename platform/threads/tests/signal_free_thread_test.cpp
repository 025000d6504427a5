#include <gtest/gtest.h>

#include <poll.h>

#include <cerrno>

#include "SignalFreeThread.h"
#include "SignalStorm.h"
#include "StartThread.h"

namespace {

// A wait that a signal would end (poll is never restarted) lasts its whole
// time on the signal-free thread, while the process keeps taking signals.
TEST(SignalFreeThread, AWaitOnItIsNotEndedBySignalsThatTheHostKeepsTaking)
{
    SignalStorm storm(std::chrono::milliseconds(1), false);
    int rc = -2, error = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(threads::RunWithoutSignals([&] {
        rc = ::poll(nullptr, 0, 300);
        error = errno;
    }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, 0) << "errno " << error;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_GT(storm.count(), 10u) << "the host's thread took no signals meanwhile";
}

TEST(SignalFreeThread, NoThreadToStartRunsNothing)
{
    threads::testing::FailingThreadStarts failing(1, 1);
    bool ran = false;
    EXPECT_FALSE(threads::RunWithoutSignals([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

}  // namespace
