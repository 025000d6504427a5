// A station reaching the share through kio-fuse, on the tests' FUSE disk
// serving a folder as kio-fuse does (support/RefusingDisk.h, words kio,
// ctime=now and rename_eio=).  A move whose source the share will not let
// go for a moment: kio-fuse answers EIO, where smbnetfs and gvfs answer
// EBUSY, to a rename the share refuses while another computer reads the
// file; the move tries again and ends well once the file is let go, and a
// file never let go fails the move and leaves the study whole where it was.
// Another computer's dead work files: kio-fuse shows every change time as
// the moment of the look, so that they are judged by their modification
// time where that is their last write.  Skipped without FUSE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CompanionTestStdy.h"
#include "StudyFactory.h"
#include "WriterNames.h"
#include "support/RefusingDisk.h"
#include "support/SharedFolderSeries.h"
#include "support/StationScans.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"

namespace fs = std::filesystem;
using station_scans::ScanText;
using station_scans::WholeScan;

namespace {

class KioLikeShare : public ::testing::Test {
protected:
    // brief: refused twice, as while a scan elsewhere reads it; held: never let go.
    static void SetUpTestSuite()
    {
        s_disk = new RefusingDisk(false, {"kio", "ctime=now", "rename_eio=brief10.raw:2",
                                          "rename_eio=held10.raw:1000000000"});
    }
    static void TearDownTestSuite()
    {
        delete s_disk;
        s_disk = nullptr;
    }
    void SetUp() override
    {
        if (!s_disk->Mounted())
            GTEST_SKIP() << "the kio-like FUSE disk: " << s_disk->WhyNot();
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
    }
    void TearDown() override
    {
        if (saved)
            SetStudyClassName(STUDY_TYPE_IFILE, saved);
    }

    inline static RefusingDisk *s_disk = nullptr;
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
        // Nothing of the move's own is left in either folder.
        for (const std::string &folder : {c.base + std::string("-F"), c.base + std::string("-G")})
            for (const auto &entry : fs::directory_iterator(s_disk->Served() + "/" + folder))
                EXPECT_NE(entry.path().filename().string()[0], '.') << "left: " << entry.path();
    }
}

// Another computer's work files, untouched for longer than the limit by
// their modification time while the disk shows their change time as now:
// those written where they are named (journals, claims' journals, scratch
// folders) are taken for dead; a temporary, which may be an old file linked
// or a copy given its source's times, is judged by its change time still.
// Young ones of every kind are kept.
TEST_F(KioLikeShare, AnotherComputersDeadWorkFilesAgeByTheirWrites)
{
    struct Case {
        const char *suffix;
        bool folder;
        bool deadWhenOld;
    };
    const fileio::WorkFileWriter elsewhere{"ws-elsewhere", 4242, 0};
    for (const bool old : {false, true})
        for (const Case c : {Case{".journal", false, true}, Case{".claim", false, true}, Case{".scratch", true, true},
                             Case{".tmp", false, false}}) {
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
            EXPECT_EQ(fileio::IsAbandonedWorkFile(path, c.suffix), old && c.deadWhenOld);
            fs::remove(served);
        }
}
