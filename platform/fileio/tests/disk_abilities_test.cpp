// The probe of what a folder's disk does (DiskAbilities.h) runs once per disk
// and process, whichever folder of the disk is asked and however many
// threads ask at once; a folder that cannot be written is not probed (and
// nothing is kept for it), and the probe leaves nothing behind.  What it
// finds on disks of other kinds: the study library's tests of its FUSE
// disks (refusing_disk_test).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DiskAbilities.h"
#include "JournalLease.h"
#include "JournalText.h"
#include "ScratchFolders.h"
#include "TestFolder.h"
#include "WriterNames.h"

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

// Midway through the probe (its times set), as another computer's scan
// sees the folder: one entry of the probe, a scratch folder of this
// process's that is no dead writer's, its files dated hours back at most
// (never decades, as gvfs's 1970 or a time long past would show them).
TEST_F(DiskAbilitiesTest, ItsFilesLieInAScratchFolderNoOtherComputerTakesForADeadWritersWork)
{
    std::vector<std::string> seen, dead;
    time_t oldest = 0;
    fileio::testing::SetProbeMidway([&](const std::string &file) {
        fileio::testing::SetThisHost("ws-other");
        for (const auto &entry : fs::directory_iterator(folder)) {
            const std::string path = entry.path().string();
            seen.push_back(entry.path().filename().string());
            if (fileio::IsDeadWritersScratch(path) || fileio::IsAbandonedWorkFile(path, ".tmp")
                || fileio::IsAbandonedLeaseWork(path))
                dead.push_back(path);
        }
        fileio::testing::SetThisHost("");
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0)
            oldest = st.st_mtime;
    });
    const fileio::DiskAbilities found = fileio::AbilitiesOfDisk(folder);
    fileio::testing::SetProbeMidway(nullptr);
    ASSERT_TRUE(found.probed);
    EXPECT_TRUE(found.setsTimes);
    ASSERT_EQ(seen.size(), 2u);  // "inner", and the probe's
    const std::string probe = seen[0] == "inner" ? seen[1] : seen[0];
    EXPECT_TRUE(fileio::ParseWorkFileName(probe, fileio::kScratchSuffix)) << probe;
    EXPECT_EQ(dead, std::vector<std::string>{});
    EXPECT_GT(oldest, std::time(nullptr) - fileio::kForeignWorkFileSeconds / 6) << "a probe file far in the past";
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Another computer's scan that removes the probe's file (or puts another
// in its place) midway: the probe's answers were read on something else,
// so none is kept; it is made again, and where it is disturbed every time
// nothing is known.  Nothing of it is left either way.
TEST_F(DiskAbilitiesTest, AProbeWhoseFileChangedOrWentUnderItKeepsNoAnswer)
{
    struct Case {
        const char *name;
        bool replace;   // another file put in its place, else removed
        int disturbed;  // how many probes in turn are disturbed
        bool known;
    };
    for (const Case c : {Case{"removed once", false, 1, true}, Case{"replaced once", true, 1, true},
                         Case{"removed every time", false, 100, false}}) {
        SCOPED_TRACE(c.name);
        fileio::testing::ForgetDiskAbilities();
        int disturbed = 0;
        fileio::testing::SetProbeMidway([&](const std::string &file) {
            if (disturbed >= c.disturbed)
                return;
            ++disturbed;
            ::unlink(file.c_str());
            if (c.replace)
                std::ofstream(file) << "another's";
        });
        const long before = fileio::testing::DiskProbesMade();
        const fileio::DiskAbilities found = fileio::AbilitiesOfDisk(folder);
        fileio::testing::SetProbeMidway(nullptr);
        EXPECT_EQ(found.probed, c.known);
        EXPECT_EQ(fileio::KnownAbilitiesOfDisk(folder).probed, c.known);
        EXPECT_EQ(fileio::testing::DiskProbesMade() - before, c.known ? disturbed + 1 : disturbed);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    }
}

// A lease kept while the disk probe is held up (each of its steps as slow
// as a slow share's renames: here held midway until the test lets it go)
// holds all the while: its renewals run apart from the probe and make marks
// until the probe's answer is known.
TEST_F(DiskAbilitiesTest, ALeasesRenewalsNeverWaitForTheProbe)
{
    // (Long enough that a loaded machine's stall of the renewals, a second
    // now and then, is not a lost lease.)
    const fileio::testing::LeaseScope lease(3);
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, released = false;
    fileio::testing::SetProbeMidway([&](const std::string &) {
        std::unique_lock<std::mutex> guard(lock);
        held = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    });
    const std::string journal = (folder / fileio::WorkFileName("staged", 0, fileio::kJournalSuffix)).string();
    std::ofstream(journal) << "journal";
    {
        fileio::JournalLease kept;
        ASSERT_EQ(kept.Keep(journal, "journal"), 0);
        {
            std::unique_lock<std::mutex> guard(lock);
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return held; })) << "no probe";
        }
        // Two leases' time with the probe held: the lease holds throughout.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(6000);
        int holds = 0;
        while (holds == 0 && std::chrono::steady_clock::now() < end) {
            holds = kept.Holds();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(holds, 0) << "the lease was lost behind the probe";
        {
            std::lock_guard<std::mutex> guard(lock);
            released = true;
        }
        changed.notify_all();
        kept.DropAll();
        EXPECT_TRUE(fileio::KnownAbilitiesOfDisk(folder).probed);
        EXPECT_EQ(kept.Holds(), 0);
    }
    fileio::testing::SetProbeMidway(nullptr);
    fs::remove(journal);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "marks or probe left";
}

}  // namespace
