// A station reaching the share through kio-fuse, on the tests' FUSE disk
// serving a folder as kio-fuse does (support/RefusingDisk.h, words kio,
// ctime=now, rename_eio= and remove_eio=).  A move whose source the share
// will not let go for a moment: kio-fuse answers EIO, where smbnetfs and
// gvfs answer EBUSY, to a rename the share refuses while another computer
// reads the file; the move tries again and ends well once the file is let
// go, and a file never let go fails the move and leaves the study whole
// where it was.  Every journal's removal is refused twice the same way, as
// while another station's scan reads it: a copy or move, whether it ends
// well or loses a race for a name, leaves none.  Another computer's dead
// work files and a killed scan's claim: kio-fuse shows every change time as
// the moment of the look, so that they are judged by their modification
// time by the disk's clock.  Skipped without FUSE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CompanionTestStdy.h"
#include "FileSteps.h"
#include "PtDirBase.h"
#include "StagedFiles.h"
#include "StudyFactory.h"
#include "SystemErrorText.h"
#include "WorkRemoval.h"
#include "WriterNames.h"
#include "support/OnRefusingDisk.h"
#include "support/SharedFolderSeries.h"
#include "support/ShareListing.h"
#include "support/StationScans.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"

namespace fs = std::filesystem;
using station_scans::ScanText;
using station_scans::WholeScan;

namespace {

// brief: refused twice, as while a scan elsewhere reads it; held: never let
// go.  Every journal's removal refused twice.
struct KioLikeWords {
    static std::vector<std::string> Words()
    {
        return {"kio", "ctime=now", "rename_eio=brief10.raw:2", "rename_eio=held10.raw:1000000000",
                "remove_eio=.journal:2"};
    }
};

class KioLikeShare : public OnRefusingDisk<KioLikeWords> {
protected:
    void SetUp() override
    {
        OnRefusingDisk::SetUp();
        if (IsSkipped())
            return;
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
    }
    void TearDown() override
    {
        if (saved)
            SetStudyClassName(STUDY_TYPE_IFILE, saved);
        fileio::testing::RunBeforeNaming(nullptr);
        for (const auto &entry : fs::directory_iterator(s_disk->Served()))
            fs::remove_all(entry.path());
    }

    // The hidden names in a folder of the disk (as it really holds them).
    static std::vector<std::string> HiddenIn(const std::string &folder)
    {
        return share_listing::HiddenNamesIn(s_disk->Served() + "/" + folder);
    }

    const char *saved = nullptr;
};

}  // namespace

TEST_F(KioLikeShare, AMoveTriesAgainWhileTheShareRefusesWithEIO)
{
    struct Case {
        const char *base;
        bool moves;
    };
    for (const Case c : {Case{"brief", true}, Case{"held", false}}) {
        SCOPED_TRACE(c.base);
        const std::string f = s_disk->Folder() + "/" + c.base + "-F", g = s_disk->Folder() + "/" + c.base + "-G";
        fs::create_directories(f);
        fs::create_directories(g);
        const std::string saver = shared_series::MakeSeries(f, c.base, "Refused Take", 3);
        const std::string saverName = fs::path(saver).filename().string();
        const std::string whole = WholeScan(study_walk::Listed(f, true), saverName);
        const std::string failure = StudyOperationFailure(StudyOperation::Move, saver, g);
        if (c.moves) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(ScanText(f), "none\nsavers");
            EXPECT_EQ(ScanText(g), whole);
        } else {
            EXPECT_NE(failure.find(std::string(c.base) + "10.raw cannot leave its folder (Input/output error)"),
                      std::string::npos)
                << failure;
            EXPECT_EQ(ScanText(f), whole);
            EXPECT_EQ(ScanText(g), "none\nsavers");
        }
        // Nothing of the move's own is left in either folder, its journals
        // (refused twice each) included.
        for (const std::string &folder : {c.base + std::string("-F"), c.base + std::string("-G")})
            EXPECT_EQ(HiddenIn(folder), std::vector<std::string>{}) << folder;
    }
}

// A copy whose journal the share holds at its removal (refused twice, as
// while another station's scan reads it) leaves none, whether it ends well
// or loses the race for a name to another copy of the study (its failure
// path): the removal is tried again.
TEST_F(KioLikeShare, ACopyLeavesNoJournalWhileTheShareHoldsIt)
{
    const std::string f = s_disk->Folder() + "/copied-F";
    fs::create_directories(f);
    const std::string saver = shared_series::MakeSeries(f, "copied", "Held Journal", 3);
    const std::string whole = WholeScan(study_walk::Listed(f, true), fs::path(saver).filename().string());
    for (const bool raced : {false, true}) {
        SCOPED_TRACE(raced ? "loses a race for a name" : "ends well");
        const std::string into = raced ? "copied-H" : "copied-G";
        const std::string g = s_disk->Folder() + "/" + into;
        fs::create_directories(g);
        // Another copy names the first image while this one is about to.
        if (raced)
            fileio::testing::RunBeforeNaming([&] { std::ofstream(s_disk->Served() + "/" + into + "/copied10.cth") << "x"; });
        const std::string failure = StudyOperationFailure(StudyOperation::Copy, saver, g);
        fileio::testing::RunBeforeNaming(nullptr);
        if (raced) {
            EXPECT_NE(failure.find("File exists"), std::string::npos) << failure;
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(ScanText(g), whole);
        }
        EXPECT_EQ(HiddenIn(into), std::vector<std::string>{});
    }
}

// A claim of a study's saver left by a killed scan, whose change time the
// disk shows as now: one older than the lease by its modification time is
// removed by the next scan, which lists the study whole with one saver; a
// young one (a scan elsewhere naming the saver now) keeps the study out of
// the list and stays.
TEST_F(KioLikeShare, AKilledScansClaimGoesOnceOlderThanTheLeaseByItsWrite)
{
    for (const bool old : {true, false}) {
        SCOPED_TRACE(old ? "older than the lease" : "young");
        const std::string folder = old ? "claimed-old" : "claimed-young";
        const std::string f = s_disk->Folder() + "/" + folder, served = s_disk->Served() + "/" + folder;
        fs::create_directories(f);
        const std::string saver = shared_series::MakeSeries(f, "claimed", "Killed Scan", 3);
        const std::vector<std::string> whole = study_walk::Listed(f, true);
        fs::remove(saver);
        // The claim stands for any image that may be the study's first.
        std::vector<std::string> claims;
        for (const auto &entry : fs::directory_iterator(served)) {
            const std::string claim = served + "/." + entry.path().filename().string() + "~qtx.saver";
            claims.push_back(claim);
        }
        const std::time_t made = std::time(nullptr) - (old ? 3600 : 0);
        for (const std::string &claim : claims) {
            fs::create_directory(claim);
            const struct timespec times[2] = {{made, 0}, {made, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, claim.c_str(), times, 0), 0);
            struct stat st;
            ASSERT_EQ(::lstat((f + "/" + fs::path(claim).filename().string()).c_str(), &st), 0);
            ASSERT_LE(std::time(nullptr) - st.st_ctime, 5) << "the disk shows the change time as now";
        }
        const std::string scanned = ScanText(f);
        if (old) {
            std::string lines;
            for (const std::string &line : whole)
                lines += line + "\n";
            EXPECT_EQ(scanned.substr(0, lines.size()), lines) << scanned;
            const std::string savers = scanned.substr(scanned.rfind('\n') + 1);
            EXPECT_EQ(std::count(savers.begin(), savers.end(), ' '), 1) << "one saver: " << savers;
            EXPECT_EQ(HiddenIn(folder), std::vector<std::string>{});
        } else {
            EXPECT_EQ(scanned, "none\nsavers");
            EXPECT_EQ(HiddenIn(folder).size(), claims.size());
        }
    }
}

// Another computer's work files, untouched for longer than the limit by
// their modification time while the disk shows their change time as now,
// are taken for dead: a temporary too, for on a disk that keeps no time set
// and makes no hard link its modification time is its last write (where a
// writer could link an old file or give a copy its source's times, the
// change time counts too).  Young ones of every kind are kept.
TEST_F(KioLikeShare, AnotherComputersDeadWorkFilesAgeByTheirWrites)
{
    struct Case {
        const char *suffix;
        bool folder;
    };
    const fileio::WorkFileWriter elsewhere{"ws-elsewhere", 4242, 0};
    for (const bool old : {false, true})
        for (const Case c : {Case{".journal", false}, Case{".claim", false}, Case{".scratch", true},
                             Case{".tmp", false}}) {
            SCOPED_TRACE(std::string(c.suffix) + (old ? ", old" : ", young"));
            const std::string name = fileio::WorkFileName("study.qvm", old ? 1 : 0, c.suffix, elsewhere);
            const std::string served = s_disk->Served() + "/" + name;
            if (c.folder)
                fs::create_directory(served);
            else
                std::ofstream(served) << "x";
            const std::time_t written = std::time(nullptr) - (old ? fileio::kForeignWorkFileSeconds + 3600 : 60);
            const struct timespec times[2] = {{written, 0}, {written, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, served.c_str(), times, 0), 0);
            const std::string path = s_disk->Folder() + "/" + name;
            struct stat st;
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            ASSERT_LE(std::time(nullptr) - st.st_ctime, 5) << "the disk shows the change time as now";
            ASSERT_EQ(st.st_mtime, written);
            EXPECT_EQ(fileio::IsAbandonedWorkFile(path, c.suffix), old);
            fs::remove(served);
        }
}

// A work file's removal that still fails once tried is named by the next
// scan, with the system's reason, never dropped.
TEST_F(KioLikeShare, ARemovalThatStillFailsIsNamedByTheNextScan)
{
    const std::string folder = s_disk->Folder() + "/left";
    fs::create_directories(folder);
    const std::string journal = folder + "/" + fileio::WorkFileName("staged", 0, ".journal");
    std::ofstream(journal) << "x";
    fileio::TakeLeftWork();
    fileio::testing::ArmFailure(1, EACCES);
    EXPECT_EQ(fileio::RemoveWorkFile(journal), EACCES);
    fileio::testing::Disarm();
    CPtDirBase dir;
    const std::string into = folder + "/";
    ASSERT_EQ(dir.ScanDir(into.c_str(), into.c_str()), 0);
    std::vector<std::string> notes;
    for (const CString &note : dir.GetScanNotes())
        notes.push_back(static_cast<const char *>(note));
    EXPECT_EQ(notes, std::vector<std::string>{journal + " could not be removed (" + SystemErrorText(EACCES)
                                              + ") and is left for a later scan of its folder to remove."});
}
