// A real exFAT stick through FUSE (exfat-fuse on a loop device), as a user
// brings studies on: it has neither a rename that refuses to replace nor
// hard links.  A study copies onto it whole, and a first scan of studies put
// there writes their savers, whose studies copy back whole; a study archive
// put there is unpacked by the scan.  It needs root
// (a loop device and a FUSE mount); elsewhere it is skipped, saying so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CompanionTestStdy.h"
#include "StudyFactory.h"
#include "WriterNames.h"
#include "support/ArchiveOnDisk.h"
#include "support/ExfatStick.h"
#include "support/SeriesOnDisk.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using study_walk::Listed;
using study_walk::StateOf;

namespace {

// The files of folder by bare name, savers with their bytes.
std::map<std::string, std::string> FilesByName(const std::string &folder)
{
    std::map<std::string, std::string> files;
    for (const auto &[path, bytes] : StateOf({folder}, true))
        files[fs::path(path).filename().string()] = bytes;
    return files;
}

void ExpectNoWorkFiles(const std::string &folder)
{
    for (const auto &entry : fs::directory_iterator(folder))
        EXPECT_FALSE(fileio::IsWritersWorkFile(entry.path().filename().string())) << entry.path();
}

class ExfatStickTest : public ::testing::Test {
protected:
    void SetUp() override { saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy"); }
    void TearDown() override { SetStudyClassName(STUDY_TYPE_IFILE, saved); }
    const char *saved = nullptr;
};

TEST_F(ExfatStickTest, StudiesCopyOntoTheStickAndAFirstScanThereCopiesBackWhole)
{
    ExfatStick stick;
    if (!stick.Mounted())
        GTEST_SKIP() << "exFAT through FUSE not checked (copy onto it, first scan there): " << stick.WhyNot();
    const std::string onStick = stick.Folder();
    {
        // The stick is the folder this test is about: one without a
        // no-replace rename and without hard links.
        const std::string a = onStick + "/probe-a", b = onStick + "/probe-b";
        ::close(::open(a.c_str(), O_CREAT | O_WRONLY, 0644));
        errno = 0;
        EXPECT_NE(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE), 0);
        EXPECT_NE(::link(a.c_str(), b.c_str()), 0);
        ::unlink(a.c_str());
        ::unlink(b.c_str());
    }

    // A study copied onto the stick arrives whole and is listed there.
    const std::string local = stick.Local("local");
    const std::string saver = PutSeries(local, "copy", "Ames Ann");
    ASSERT_FALSE(saver.empty());
    ASSERT_TRUE(RunStudyOperation(StudyOperation::Copy, saver, onStick));
    std::map<std::string, std::string> copied = FilesByName(onStick), original = FilesByName(local);
    for (auto *files : {&copied, &original})
        for (auto &[name, bytes] : *files)
            if (study_walk::IsSaverName(name))
                bytes.clear();  // a copy's saver names its own folder
    EXPECT_EQ(copied, original);
    EXPECT_EQ(Listed(onStick), Listed(local));
    ExpectNoWorkFiles(onStick);

    // Studies put on the stick by hand: the first scan there writes a saver
    // for each, and each copies back whole.
    const std::string stickSaver = [&] {
        const std::string folder = onStick + "/brought";
        fs::create_directories(folder);
        return PutSeries(folder, "scan", "Baker Ben");
    }();
    ASSERT_FALSE(stickSaver.empty()) << "the first scan on the stick wrote no saver";
    ExpectNoWorkFiles(onStick + "/brought");
    const std::string back = stick.Local("back");
    ASSERT_TRUE(RunStudyOperation(StudyOperation::Copy, stickSaver, back));
    std::map<std::string, std::string> there = FilesByName(onStick + "/brought"), here = FilesByName(back);
    for (auto *files : {&there, &here})
        for (auto &[name, bytes] : *files)
            if (study_walk::IsSaverName(name))
                bytes.clear();
    EXPECT_EQ(here, there);
    EXPECT_EQ(Listed(back), Listed(onStick + "/brought"));
}

TEST_F(ExfatStickTest, AStudyArchiveOnTheStickIsUnpackedByTheScanAndListedWhole)
{
    ExfatStick stick;
    if (!stick.Mounted())
        GTEST_SKIP() << "exFAT through FUSE not checked (a study archive scanned there): " << stick.WhyNot();
    ExpectArchiveUnpackedByScan(stick.Folder(), stick.Local("staging"));
}

}  // namespace
