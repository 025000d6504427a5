// A study fetched from the plain FTP folder into a folder that holds it
// already, or by two fetches at once (two workstations pulling the same
// patient, from the FTP folder or the HTTP service): each fetch succeeds and
// the folder holds each image once under its own name; a name holding other
// bytes still gets a numbered copy.  The study: 40 DICOM images made by
// pydicom, fetched with `locprobe LOC transfer ROW... --to DIR --copy` from
// pyftpdlib and the Python service peer on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "LocprobeRun.h"
#include "PartialFetchChecks.h"
#include "StudyOnPeers.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace {

class FetchAgain : public StudyOnPeers<::testing::Test> {
protected:
    // The FTP folder sends each image a little slowly, so that two fetches
    // started together are both on their way when the first names its files.
    void StartFtpFolder() { StudyOnPeers::StartFtpFolder(kRate); }

    // Every image of the study into folder.
    LocprobeResult Fetch(const std::string &folder) const { return RunLocprobe(m_location, FetchArgs(folder)); }

    // Two processes fetch the study into one folder at the same time:
    // whichever names its files second finds them there with the same
    // bytes and keeps them, so both succeed.
    void FetchTwiceAtOnce()
    {
        const TempFolder dest("fetch_again_race");
        const std::string folder = dest.path().string();
        LocprobeResult first, second;
        std::thread other([&] { second = Fetch(folder); });
        first = Fetch(folder);
        other.join();
        EXPECT_EQ(first.exitCode, 0) << first.all;
        EXPECT_EQ(second.exitCode, 0) << second.all;
        ExpectStudyWholeAndOnce(folder);
    }
};

TEST_F(FetchAgain, AStudyFetchedAgainKeepsEachImageOnce)
{
    StartFtpFolder();
    const TempFolder dest("fetch_again_dest");
    const std::string folder = dest.path().string();
    LocprobeResult r = Fetch(folder);
    ASSERT_EQ(r.exitCode, 0) << r.all;
    ExpectStudyWholeAndOnce(folder);
    r = Fetch(folder);
    ASSERT_EQ(r.exitCode, 0) << r.all;
    ExpectStudyWholeAndOnce(folder);
}

TEST_F(FetchAgain, ANameHoldingOtherBytesGetsANumberedCopy)
{
    StartFtpFolder();
    const TempFolder dest("fetch_again_other");
    const std::string folder = dest.path().string();
    WriteText(dest.file(ImageName(7)), "someone else's file");
    const LocprobeResult r = Fetch(folder);
    ASSERT_EQ(r.exitCode, 0) << r.all;
    std::vector<std::string> expected;
    for (int n = 1; n <= kImages; ++n)
        expected.push_back(ImageName(n));
    expected.push_back("img_007_0000.dcm");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ImagesIn(folder), expected);
    EXPECT_EQ(ReadText(dest.file(ImageName(7))), "someone else's file");
    EXPECT_TRUE(ReadText(dest.file("img_007_0000.dcm")) == ReadText((s_study->path() / ImageName(7)).string()));
    EXPECT_EQ(WorkFilesIn(folder), std::vector<std::string>());
}

TEST_F(FetchAgain, TwoFetchesAtOnceFromTheFtpFolderBothSucceedAndTheStudyListsOnce)
{
    StartFtpFolder();
    FetchTwiceAtOnce();
}

TEST_F(FetchAgain, TwoFetchesAtOnceFromTheHttpServiceBothSucceedAndTheStudyListsOnce)
{
    StartHttpService();
    FetchTwiceAtOnce();
}

}  // namespace
