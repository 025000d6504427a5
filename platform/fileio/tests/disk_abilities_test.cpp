// The probe of what a folder's disk does (DiskAbilities.h) runs once per disk
// and process, whichever folder of the disk is asked and however many
// threads ask at once; a folder that cannot be written is not probed (and
// nothing is kept for it), and the probe leaves nothing behind.  What it
// finds on disks of other kinds: the study library's tests of its FUSE
// disks (refusing_disk_test).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "DiskAbilities.h"

namespace fs = std::filesystem;

namespace {

class DiskAbilitiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("corvane_disk_abilities_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "inner");
        fileio::testing::ForgetDiskAbilities();
    }
    void TearDown() override
    {
        fs::remove_all(folder);
        fileio::testing::ForgetDiskAbilities();
    }
    fs::path folder;
};

TEST_F(DiskAbilitiesTest, IsProbedOncePerDiskWhicheverFolderOfItIsAsked)
{
    EXPECT_FALSE(fileio::KnownAbilitiesOfDisk(folder).probed) << "known before any probe";
    const long before = fileio::testing::DiskProbesMade();
    const fileio::DiskAbilities first = fileio::AbilitiesOfDisk(folder);
    ASSERT_TRUE(first.probed);
    EXPECT_TRUE(first.keepsModes);
    EXPECT_TRUE(first.hardLinks);
    EXPECT_TRUE(fileio::AbilitiesOfDisk(folder).probed);
    EXPECT_TRUE(fileio::AbilitiesOfDisk(folder / "inner").probed);
    EXPECT_TRUE(fileio::KnownAbilitiesOfDisk(folder / "inner").probed);
    EXPECT_EQ(fileio::testing::DiskProbesMade(), before + 1);
    // Nothing of the probe is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(DiskAbilitiesTest, ThreadsAskingAtOnceWaitForOneProbe)
{
    const long before = fileio::testing::DiskProbesMade();
    std::vector<std::thread> askers;
    std::vector<int> probed(8, 0);
    for (std::size_t i = 0; i < probed.size(); ++i)
        askers.emplace_back([&, i] { probed[i] = fileio::AbilitiesOfDisk(folder / "inner").probed; });
    for (std::thread &t : askers)
        t.join();
    EXPECT_EQ(probed, std::vector<int>(8, 1));
    EXPECT_EQ(fileio::testing::DiskProbesMade(), before + 1);
    EXPECT_TRUE(fs::is_empty(folder / "inner"));
}

TEST_F(DiskAbilitiesTest, AFolderThatCannotBeWrittenIsNotProbedAndNothingIsKept)
{
    const long before = fileio::testing::DiskProbesMade();
    EXPECT_FALSE(fileio::AbilitiesOfDisk((folder / "missing").string()).probed);
    if (::geteuid() != 0) {
        fs::permissions(folder / "inner", fs::perms(0500));
        EXPECT_FALSE(fileio::AbilitiesOfDisk(folder / "inner").probed);
        fs::permissions(folder / "inner", fs::perms(0700));
    }
    EXPECT_EQ(fileio::testing::DiskProbesMade(), before);
    EXPECT_FALSE(fileio::KnownAbilitiesOfDisk(folder).probed);
    // A later writer's question, where the folder can be written, probes.
    EXPECT_TRUE(fileio::AbilitiesOfDisk(folder).probed);
    EXPECT_EQ(fileio::testing::DiskProbesMade(), before + 1);
}

TEST_F(DiskAbilitiesTest, AWriterAsksOnlyAfterACallFailedForAnotherReason)
{
    const long before = fileio::testing::DiskProbesMade();
    for (const int err : {0, EEXIST, ENOENT}) {
        EXPECT_FALSE(fileio::FailedForWantOfHardLinks((folder / "file").string(), err)) << err;
        EXPECT_FALSE(fileio::FailedForWantOfNoReplaceRename((folder / "file").string(), err)) << err;
    }
    EXPECT_EQ(fileio::testing::DiskProbesMade(), before);
    // A disk with both: another failure is that failure.
    EXPECT_FALSE(fileio::FailedForWantOfHardLinks((folder / "file").string(), EIO));
    EXPECT_FALSE(fileio::FailedForWantOfNoReplaceRename((folder / "file").string(), EIO));
    EXPECT_EQ(fileio::testing::DiskProbesMade(), before + 1);
}

}  // namespace
