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
    // The condition is tested before each sleep, so one that already holds costs no wait; 10000
    // sleeps of 1 ms make the ten seconds.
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
    // Four files of 1048576 bytes make each file exactly a quarter of the total, which the 25
    // percent bounds in the polling loop rely on.
    constexpr std::uint32_t kFileBytes = 1u << 20, kBlock = 512;
    CTransferStatus status;
    status.Start(kFiles * kFileBytes);
    status.SetStatusText("Preparing to transfer");

    // Plain variables are enough here: the worker alone touches them while it runs, and this
    // thread reads them only after the join.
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
                // The break leaves only this file's loop; sawStop ends the outer one. A stop that
                // arrives during the wait in file 2 is seen one block later, at 1048576 + 2 * 512
                // = 1049600 bytes.
                if (status.IsStopRequested()) {
                    sawStop = true;
                    break;
                }
                // In the second file the worker waits for the dialog's Cancel.
                if (file == 2 && done == 0)
                    WaitFor([&] { return status.IsStopRequested(); });
            }
        }
        // Set last, on the stopped path too, since the polling loop and the wait before the join
        // both watch it.
        status.SetFinished();
    });

    // The dialog's timer: every view it gets is consistent.  A bad view
    // ends the polling; the worker is always joined.
    std::string bad;
    int polls = 0;
    bool askedToStop = false;
    while (bad.empty() && !status.IsFinished() && polls < 2000000) {
        ++polls;
        // One snapshot feeds all the checks, because separate getters could mix values from before
        // and after a worker's update. File 3, for instance, must show 50 to 75 percent.
        CTransferStatus::Snapshot s = status.GetSnapshot();
        if (s.doneBytes > s.totalBytes)
            bad = "done bytes beyond the total";
        else if (s.percentDone < 0 || s.percentDone > 100)
            bad = "percentage " + std::to_string(s.percentDone);
        else if (std::string(s.displayText).rfind(s.statusText, 0) != 0)
            bad = "display text '" + std::string(s.displayText) + "' for '" + s.statusText + "'";
        else if (s.fileCount == kFiles && s.currentFile >= 1 &&
                 (s.percentDone < (s.currentFile - 1) * 25 || s.percentDone > s.currentFile * 25))
            bad = "percentage " + std::to_string(s.percentDone) + " outside file " + std::to_string(s.currentFile);
        if (!askedToStop && s.currentFile >= 2) {
            status.RequestStop();
            askedToStop = true;
        }
    }
    // A bad view may have ended the polling before Cancel was sent, and the worker would then sit
    // out its whole wait in file 2.
    if (!bad.empty())
        status.RequestStop();
    // The result is kept and asserted only after the join: a failed ASSERT returns from the test,
    // and destroying a std::thread that is still joinable ends the program.
    bool finished = WaitFor([&] { return status.IsFinished(); });
    worker.join();
    EXPECT_EQ(bad, "");
    ASSERT_TRUE(finished);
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
        // The total goes in before the first done count, or the reader could see more done than
        // the total.
        status.SetTotalCount(kSteps);
        for (int i = 1; i <= kSteps; ++i) {
            status.SetStatusText(("Step " + std::to_string(i)).c_str());
            // Number and line end go in with one call, so a reader finds either the whole line or
            // none of it.
            status.AddStatusText((std::to_string(i) + "\r\n").c_str());
            status.SetDoneCount(i);
        }
        status.SetFinished();
    });
    std::size_t lastLength = 0;
    std::string bad;
    // No poll limit is needed, as this worker waits for nothing from the reader.
    while (bad.empty() && !status.IsFinished()) {
        COperationStatus::Snapshot s = status.GetSnapshot();
        if (s.reportText.size() < lastLength)
            bad = "the report shrank";
        else if (!s.reportText.empty() && s.reportText.back() != '\n')
            bad = "a report line was cut";
        else if (s.doneCount > s.totalCount)
            bad = "done beyond the total";
        lastLength = s.reportText.size();
        (void)status.GetPercentDone();
        (void)status.GetStatusText();
    }
    worker.join();
    EXPECT_EQ(bad, "");
    // Rebuilding the whole report shows that each step was added once and in order, which the
    // length check during polling cannot tell.
    std::string expected;
    for (int i = 1; i <= kSteps; ++i)
        expected += std::to_string(i) + "\r\n";
    EXPECT_EQ(std::string(status.GetReportText()), expected);
    EXPECT_EQ(std::string(status.GetStatusText()), "Step " + std::to_string(kSteps));
    EXPECT_EQ(status.GetPercentDone(), 100);
}

}  // namespace
