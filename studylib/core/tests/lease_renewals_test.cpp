// A lease's renewals never wait for the disk probe: on the tests' FUSE disk
// with every rename slowed (a slow share, where the probe's renames together
// outlast half a short lease), a journal kept there holds its lease all the
// while the probe runs beside the renewals, and the probe's answer is known
// once it ends.  (The first renewal used to run the probe itself: the lease
// was lost behind it, ENOLCK.)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "DiskAbilities.h"
#include "JournalLease.h"
#include "JournalText.h"
#include "TestFolder.h"
#include "WriterNames.h"
#include "support/RefusingDisk.h"

namespace lease_renewals_test {

TEST(ALeaseOnASlowShare, HoldsWhileTheDiskProbeRuns)
{
    // Each rename 1.5 s: the probe's two take longer than half the lease.
    RefusingDisk disk(false, {"rename_ms=1500"});
    if (!disk.Mounted())
        GTEST_SKIP() << "not checked: " << disk.WhyNot();
    const fileio::testing::LeaseScope lease(2.4);
    const std::string journal = disk.Folder() + "/" + fileio::WorkFileName("staged", 0, fileio::kJournalSuffix);
    std::ofstream(journal) << "journal";
    fileio::JournalLease kept;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(kept.Keep(journal, "journal"), 0);
    int holds = 0;
    const auto end = start + std::chrono::seconds(30);
    while (holds == 0 && !fileio::KnownAbilitiesOfDisk(disk.Folder()).probed
           && std::chrono::steady_clock::now() < end) {
        holds = kept.Holds();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto probing = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(holds, 0) << "the lease was lost behind the probe";
    EXPECT_TRUE(fileio::KnownAbilitiesOfDisk(disk.Folder()).probed);
    EXPECT_GE(probing, std::chrono::milliseconds(1200)) << "the probe was not slowed";
    EXPECT_EQ(kept.Holds(), 0);
    kept.DropAll();
    std::remove(journal.c_str());
    std::printf("[ NOTE     ] the probe took %lld ms beside the renewals\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(probing).count()));
}

}  // namespace lease_renewals_test
