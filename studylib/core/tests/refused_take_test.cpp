// A move whose source the share will not let go for a moment, on the tests'
// FUSE disk as kio-fuse serves a share (support/RefusingDisk.h, words kio
// and rename_eio=): kio-fuse answers EIO, where smbnetfs and gvfs answer
// EBUSY, to a rename the share refuses while another computer reads the
// file.  The move tries again and ends well once the file is let go; a file
// never let go fails the move and leaves the study whole where it was.
// Skipped without FUSE.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CompanionTestStdy.h"
#include "StudyFactory.h"
#include "support/RefusingDisk.h"
#include "support/SharedFolderSeries.h"
#include "support/StationScans.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"

namespace fs = std::filesystem;
using station_scans::ScanText;
using station_scans::WholeScan;

namespace {

class RefusedTake : public ::testing::Test {
protected:
    // brief: refused twice, as while a scan elsewhere reads it; held: never let go.
    static void SetUpTestSuite()
    {
        s_disk = new RefusingDisk(false, {"kio", "rename_eio=brief10.raw:2", "rename_eio=held10.raw:1000000000"});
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

TEST_F(RefusedTake, AMoveTriesAgainWhileTheShareRefusesWithEIO)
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
