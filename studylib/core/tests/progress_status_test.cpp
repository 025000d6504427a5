// Progress records: percentages, time estimates and status texts on a clock
// the tests control.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "OperationStatus.h"
#include "TransferStatus.h"

namespace {

// Checks the arithmetic and the kept texts of COperationStatus and CTransferStatus against a clock
// that moves only when a test assigns g_now. Each record is handed TestClock when it is built, so
// elapsed and estimated seconds come out exact. g_now is shared by the tests and not put back
// afterwards, so a test that checks seconds sets it before building its record. The transfer tests
// also pin which values Start and Restart clear, since the setters have to follow them.
std::int64_t g_now = 1000000;
std::int64_t TestClock() { return g_now; }

TEST(OperationStatus, PercentDone)
{
    COperationStatus status(TestClock);
    struct Case {
        // Rounding is to the nearest percent: 1 of 3 gives 33 and 2 of 3 gives 67. A total of zero
        // or less, a negative count, or a count beyond the total (5 of 4) gives 0, not a capped
        // 100.
        std::int32_t total, done, percent;
    } cases[] = {{0, 0, 0}, {0, 5, 0}, {-3, 1, 0}, {4, 3, 75}, {4, 5, 0}, {3, 1, 33}, {3, 2, 67}, {4, 4, 100},
                 {4, -1, 0}};
    for (const Case &c : cases) {
        // One record serves all the cases, so the percentage has to follow the current pair alone:
        // after 5 of 4, the total becomes 3 while the old count of 5 still stands.
        status.SetTotalCount(c.total);
        status.SetDoneCount(c.done);
        EXPECT_EQ(status.GetPercentDone(), c.percent) << c.done << " of " << c.total;
    }
}

TEST(OperationStatus, ResetKeepsStepTextAndRestartsTheClock)
{
    g_now = 5000;
    COperationStatus status(TestClock);
    status.SetStatusText("Testing FTP Client:");
    status.AddStatusText("Connected.\r\n");
    status.AddStatusText("Logged in.\r\n");
    status.SetTotalCount(4);
    status.SetDoneCount(2);
    status.RequestStop();
    status.SetFinished();
    g_now = 5042;
    // No setter ran after the clock moved and the record is already finished, yet 5042 - 5000 = 42
    // is expected: this record reads the clock when asked.
    EXPECT_EQ(status.GetElapsedSeconds(), 42);
    EXPECT_EQ(std::string(status.GetReportText()), "Connected.\r\nLogged in.\r\n");

    status.Reset();
    COperationStatus::Snapshot s = status.GetSnapshot();
    EXPECT_FALSE(s.stopRequested);
    EXPECT_FALSE(s.finished);
    EXPECT_EQ(s.stepText, "Testing FTP Client:");
    EXPECT_EQ(s.reportText, "");
    EXPECT_EQ(s.totalCount, 0);
    EXPECT_EQ(s.doneCount, 0);
    EXPECT_EQ(s.startTime, 5042);
    EXPECT_EQ(status.GetElapsedSeconds(), 0);
    g_now = 5050;
    status.AddStatusText("x");
    EXPECT_EQ(status.GetSnapshot().lastUpdateTime, 5050);
}

// Percentages by bytes alone and within the bounds of the current file.
TEST(TransferStatus, PercentDone)
{
    // File 2 of 4 owns 25 to 50 percent, so 10 percent is raised to 25 and 90 lowered to 50. The
    // product with 100 needs more than 32 bits: 60000000 * 100 is already 6000000000.
    struct Case {
        std::uint32_t total, done;
        std::int32_t files, current, percent;
    } cases[] = {
        {1000, 333, 0, 0, 33},
        {0, 0, 0, 0, 0},
        {100000000, 60000000, 0, 0, 60},
        {1000, 0, 4, 2, 50},    // before the file's first byte: its upper bound
        {1000, 100, 4, 2, 25},  // below the file's share: its lower bound
        {1000, 400, 4, 2, 40},
        {1000, 900, 4, 2, 50},  // capped at the upper bound
        {1000, 100, 4, 5, 10},  // current file beyond the count: bounds ignored
        {1000, 0, 3, 1, 33},
        {4000000000u, 3000000000u, 0, 0, 75},  // no overflow near the top of 32 bits
    };
    for (const Case &c : cases) {
        CTransferStatus status(TestClock);
        // Start comes first because it zeroes the file count and the current file.
        status.Start(c.total);
        status.SetFileCount(c.files);
        status.SetCurrentFile(c.current);
        status.SetBytesDone(c.done);
        EXPECT_EQ(status.GetPercentDone(), c.percent)
            << c.done << " of " << c.total << ", file " << c.current << " of " << c.files;
    }
}

TEST(TransferStatus, BytesBeyondTheTotalRaiseIt)
{
    CTransferStatus status(TestClock);
    status.Start(1000);
    status.SetBytesDone(1500);
    EXPECT_EQ(status.GetTotalBytes(), 1500u);
    EXPECT_EQ(status.GetPercentDone(), 100);
    status.SetBytesDone(750);
    // The raised total stays when the count falls back, so 750 is 50 percent of 1500 and not 75
    // percent of 1000.
    EXPECT_EQ(status.GetTotalBytes(), 1500u);
    EXPECT_EQ(status.GetPercentDone(), 50);
}

TEST(TransferStatus, ElapsedAndEstimatedTimeFollowTheLastReport)
{
    g_now = 2000;
    CTransferStatus status(TestClock);
    status.Start(400);
    EXPECT_EQ(status.GetEstimatedTotalSeconds(), 0);  // nothing done yet
    g_now = 2030;
    status.SetBytesDone(100);
    EXPECT_EQ(status.GetElapsedSeconds(), 30);
    // The time scales with the bytes: 30 s * 400 / 100 = 120 s.
    EXPECT_EQ(status.GetEstimatedTotalSeconds(), 120);
    g_now = 2090;  // no report since: the clock of the record stands still
    EXPECT_EQ(status.GetElapsedSeconds(), 30);
    EXPECT_EQ(status.GetSnapshot().estimatedTotalSeconds, 120);
}

TEST(TransferStatus, StartClearsFlagsAndCountsButKeepsText)
{
    CTransferStatus status(TestClock);
    status.SetStatusText("Preparing to transfer");
    status.SetFileCount(5);
    status.SetCurrentFile(2);
    status.SetBytesDone(10);
    status.RequestStop();
    status.SetFinished();
    status.Start(77);
    CTransferStatus::Snapshot s = status.GetSnapshot();
    EXPECT_FALSE(s.stopRequested);
    EXPECT_FALSE(s.finished);
    EXPECT_EQ(s.totalBytes, 77u);
    EXPECT_EQ(s.doneBytes, 0u);
    EXPECT_EQ(s.fileCount, 0);
    EXPECT_EQ(s.currentFile, 0);
    EXPECT_EQ(s.statusText, "Preparing to transfer");
}

TEST(TransferStatus, RestartKeepsAStopAlreadyAsked)
{
    CTransferStatus status(TestClock);
    status.SetBytesDone(10);
    status.SetFinished();
    // Restart clears the finished flag and the bytes as Start does, but leaves the stop flag
    // alone, so a stop asked between two passes still reaches the next one.
    status.Restart(50);
    EXPECT_FALSE(status.IsStopRequested());
    EXPECT_FALSE(status.IsFinished());
    EXPECT_EQ(status.GetBytesDone(), 0u);
    status.RequestStop();
    status.Restart(60);
    EXPECT_TRUE(status.IsStopRequested());
    EXPECT_EQ(status.GetTotalBytes(), 60u);
}

TEST(TransferStatus, StatusTextCountsFiles)
{
    // The suffix needs a current file within the count: 5 of 5 still shows it, 6 of 5 shows the
    // bare text.
    struct Case {
        std::int32_t files, current;
        const char *text;
    } cases[] = {
        {0, 0, "Transferring"},
        {5, 2, "Transferring On 2 of 5."},
        {5, 5, "Transferring On 5 of 5."},
        {5, 6, "Transferring"},
        {12, 10, "Transferring On 10 of 12."},
    };
    for (const Case &c : cases) {
        CTransferStatus status(TestClock);
        status.SetStatusText("Transferring");
        status.SetFileCount(c.files);
        status.SetCurrentFile(c.current);
        EXPECT_EQ(std::string(status.GetStatusText()), c.text);
        EXPECT_EQ(std::string(status.GetSnapshot().displayText), c.text);
    }
}

}  // namespace
