// A worker thread writes a progress record while the dialog's thread polls
// it, asks it to stop and waits for it to finish.  Also built with
// ThreadSanitizer, which reports any unguarded access.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "OperationStatus.h"
#include "TransferStatus.h"

namespace {

// Polls until done() holds; false after about ten seconds.
template <class Done>
bool WaitFor(Done done)
{
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(ProgressThreads, TransferWorkerStopsOnRequest)
{
    constexpr int kFiles = 4;
    constexpr std::uint32_t kFileBytes = 1u << 20, kBlock = 512;
    CTransferStatus status;
    status.Start(kFiles * kFileBytes);
    status.SetStatusText("Preparing to transfer");

    std::uint32_t bytesMoved = 0;
    bool sawStop = false;
    std::thread worker([&] {
        status.SetFileCount(kFiles);
        for (int file = 1; file <= kFiles && !sawStop; ++file) {
            status.SetCurrentFile(file);
            status.SetStatusText(("Transferring " + std::to_string(file) + " of " + std::to_string(kFiles)).c_str());
            for (std::uint32_t done = 0; done < kFileBytes; done += kBlock) {
                bytesMoved += kBlock;
                status.SetBytesDone(bytesMoved);
                if (status.IsStopRequested()) {
                    sawStop = true;
                    break;
                }
                // In the second file the worker waits for the dialog's Cancel.
                if (file == 2 && done == 0)
                    WaitFor([&] { return status.IsStopRequested(); });
            }
        }
        status.SetFinished();
    });

    // The dialog's timer: every view it gets is consistent.
    int lastPercent = 0, polls = 0;
    bool askedToStop = false;
    while (!status.IsFinished() && polls < 2000000) {
        ++polls;
        CTransferStatus::Snapshot s = status.GetSnapshot();
        ASSERT_LE(s.doneBytes, s.totalBytes);
        ASSERT_GE(s.percentDone, 0);
        ASSERT_LE(s.percentDone, 100);
        ASSERT_EQ(std::string(s.displayText).rfind(s.statusText, 0), 0u);
        if (s.fileCount == kFiles && s.currentFile >= 1) {
            ASSERT_GE(s.percentDone, lastPercent);
        }
        lastPercent = s.percentDone;
        if (!askedToStop && s.currentFile >= 2) {
            status.RequestStop();
            askedToStop = true;
        }
    }
    ASSERT_TRUE(WaitFor([&] { return status.IsFinished(); }));
    worker.join();
    EXPECT_TRUE(askedToStop);
    EXPECT_TRUE(sawStop);
    EXPECT_LT(bytesMoved, kFiles * kFileBytes);
    EXPECT_EQ(status.GetBytesDone(), bytesMoved);
}

TEST(ProgressThreads, OperationReportGrowsWhileTheDialogReadsIt)
{
    constexpr int kSteps = 2000;
    COperationStatus status;
    status.Reset();
    std::thread worker([&] {
        status.SetTotalCount(kSteps);
        for (int i = 1; i <= kSteps; ++i) {
            status.SetStatusText(("Step " + std::to_string(i)).c_str());
            status.AddStatusText((std::to_string(i) + "\r\n").c_str());
            status.SetDoneCount(i);
        }
        status.SetFinished();
    });
    std::size_t lastLength = 0;
    while (!status.IsFinished()) {
        COperationStatus::Snapshot s = status.GetSnapshot();
        ASSERT_GE(s.reportText.size(), lastLength);
        lastLength = s.reportText.size();
        ASSERT_TRUE(s.reportText.empty() || s.reportText.back() == '\n');
        ASSERT_GE(status.GetPercentDone(), 0);
        (void)status.GetStatusText();
    }
    worker.join();
    std::string expected;
    for (int i = 1; i <= kSteps; ++i)
        expected += std::to_string(i) + "\r\n";
    EXPECT_EQ(std::string(status.GetReportText()), expected);
    EXPECT_EQ(std::string(status.GetStatusText()), "Step " + std::to_string(kSteps));
    EXPECT_EQ(status.GetPercentDone(), 100);
}

}  // namespace
