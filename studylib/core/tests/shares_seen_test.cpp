// What a station keeps of the share folders it scanned: the file of a
// folder scanned again after a week unchanged is written anew, so that its
// age tells when the folder was last scanned, and the files of folders not
// scanned for half a year go at the next save; anything else in the state
// folder stays.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "SharesSeen.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

// Dates path days ago (its modification time).
void Age(const std::string &path, int days)
{
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * days);
    fs::last_write_time(path, when);
}

double AgeInDays(const std::string &path)
{
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(path);
    return std::chrono::duration<double>(age).count() / 86400;
}

class SharesSeenKept : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *was = std::getenv("XDG_STATE_HOME");
        saved = was ? was : "";
        hadState = was != nullptr;
        ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
        shares_seen_testing::ForgetThisProcess();
    }
    void TearDown() override
    {
        if (hadState)
            ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        shares_seen_testing::ForgetThisProcess();
    }
    fileio::testing::TestFolder folder;
    std::string saved;
    bool hadState = false;
};

}  // namespace

TEST_F(SharesSeenKept, AFolderNotScannedForHalfAYearIsForgottenAndAScannedOneIsKeptYoung)
{
    const std::string scanned = folder / "share/scanned", old = folder / "share/old", recent = folder / "share/recent";
    const std::string files[] = {SharesSeenFile(scanned), SharesSeenFile(old), SharesSeenFile(recent)};
    for (const std::string &share : {scanned, old, recent}) {
        SharesSeen seen(share);
        seen.FirstSeen("a.dcm", 10, 20, 30);
        ASSERT_EQ(seen.Save(), 0);
        ASSERT_TRUE(fs::exists(SharesSeenFile(share)));
    }
    const std::string other = fs::path(files[0]).parent_path() / "notes.txt";
    std::ofstream(other) << "not ours";
    Age(files[0], 10);
    Age(files[1], 200);
    Age(files[2], 100);
    Age(other, 400);

    // Scanned again with nothing new: written anew, the others judged.
    SharesSeen again(scanned);
    EXPECT_EQ(again.FirstSeen("a.dcm", 10, 20, 99), 30) << "what was kept is read";
    ASSERT_EQ(again.Save(), 0);
    EXPECT_LT(AgeInDays(files[0]), 1.0) << "written anew";
    EXPECT_FALSE(fs::exists(files[1])) << "not scanned for 200 days";
    EXPECT_TRUE(fs::exists(files[2])) << "100 days";
    EXPECT_TRUE(fs::exists(other)) << "not a folder's file";

    // Saved within the week with nothing new: not written.
    Age(files[0], 3);
    SharesSeen unchanged(scanned);
    unchanged.FirstSeen("a.dcm", 10, 20, 99);
    ASSERT_EQ(unchanged.Save(), 0);
    EXPECT_GT(AgeInDays(files[0]), 2.0);
    SharesSeen kept(scanned);
    EXPECT_EQ(kept.FirstSeen("a.dcm", 10, 20, 99), 30);
}
