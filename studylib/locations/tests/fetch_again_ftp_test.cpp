// A study fetched from the plain FTP folder into a folder that holds it
// already, or by two fetches at once (two workstations pulling the same
// patient, from the FTP folder or the HTTP service): each fetch succeeds and
// the folder holds each image once under its own name; a name holding other
// bytes still gets a numbered copy.  The study: 40 DICOM images made by
// pydicom, fetched with `locprobe LOC transfer ROW... --to DIR --copy` from
// pyftpdlib and the Python service peer on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "FileSteps.h"
#include "FtpServer.h"
#include "LibraryApp.h"
#include "LocationTestSupport.h"
#include "PartialFetchChecks.h"
#include "process.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace {

const char kPassword[] = "Sesame 0pen";
constexpr int kImages = 40;
// Each image takes a little while, so that two fetches started together
// are both on their way when the first names its files.
constexpr int kRate = 1000000;

std::string Key(const std::string &key, const std::string &value)
{
    return std::string(32 - key.size(), ' ') + key + " := " + value + "\r\n";
}

std::string ImageName(int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "img_%03d.dcm", n);
    return name;
}

class FetchAgain : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_study = new TempFolder("fetch_again_study");
        proc::Options options;
        options.timeout_ms = 120000;
        s_made = proc::run("/usr/bin/python3", {"python3", DICOM_STUDY_SCRIPT, s_study->path().string(),
                                                std::to_string(kImages)},
                           options)
                     .exit_code
                 == 0;
    }
    static void TearDownTestSuite()
    {
        delete s_study;
        s_study = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_made) << "make_dicom_study.py failed";
        ::setenv("QTX_SETTINGS_DIR", m_settings.path().c_str(), 1);
        ASSERT_TRUE(LibraryApp().WriteProfileStringIn(kSharedProfile, "Directories", "TempDir", m_temp.path().c_str()));
    }
    void TearDown() override
    {
        m_peer.reset();
        ::unsetenv("QTX_SETTINGS_DIR");
    }

    // The 40 images in a folder of the FTP server, each a row of level 1.
    void StartFtpFolder()
    {
        fs::create_directories(m_peerRoot.path() / "study");
        for (int n = 1; n <= kImages; ++n)
            fs::copy_file(s_study->path() / ImageName(n), m_peerRoot.path() / "study" / ImageName(n));
        m_peer = std::make_unique<FtpServerProcess>(m_peerRoot.path().string(), "carol", kPassword, FTPD_PEER_SCRIPT,
                                                    std::vector<std::string>{"--rate", std::to_string(kRate)});
        WriteText(m_location, Key("location saver", "") + Key("location name", "ftp")
                                  + Key("connection type", "FTP Server") + Key("host name", "127.0.0.1")
                                  + Key("port number", std::to_string(m_peer->port())) + Key("user", "carol")
                                  + Key("password", kPassword) + Key("path", "study/")
                                  + Key("end of location saver", ""));
        m_args = {"transfer"};
        for (int n = 0; n < kImages; ++n)
            m_args.push_back(std::to_string(n));
    }
    // The HTTP transfer service's study of 40 parts, one a file: one row of level 2.
    void StartHttpService()
    {
        fs::create_directories(m_peerRoot.path() / "data");
        std::string files;
        for (int n = 1; n <= kImages; ++n) {
            fs::copy_file(s_study->path() / ImageName(n), m_peerRoot.path() / "data" / ImageName(n));
            files += std::string(n > 1 ? ", " : "") + "{\"name\": \"" + ImageName(n) + "\", \"path\": \"data/"
                     + ImageName(n) + "\"}";
        }
        WriteText(m_peerRoot.file("peer.json"),
                  "{\"rate\": " + std::to_string(kRate)
                      + ", \"patients\": [{\"PID\": \"FA-40\", \"Name\": \"Fetch^Again\"}], \"studies\": "
                        "[{\"PID\": \"FA-40\", \"StudyUID\": \"1.2.3\", \"Date\": \"20260301\", \"Desc\": "
                        "\"Gated\", \"Images\": 40, \"files\": ["
                      + files + "]}]}");
        m_peer = std::make_unique<FtpServerProcess>(m_peerRoot.path().string(), "carol", kPassword, XFER_PEER_SCRIPT);
        WriteText(m_location, Key("location saver", "") + Key("location name", "web archive")
                                  + Key("connection type", "Brondi Server") + Key("host name", "127.0.0.1")
                                  + Key("port number", std::to_string(m_peer->port())) + Key("user", "carol")
                                  + Key("password", kPassword) + Key("end of location saver", ""));
        m_args = {"transfer", "0", "--level", "2"};
        m_key = "0=FA-40";
    }

    // Every image of the study into folder.
    LocprobeResult Fetch(const std::string &folder) const
    {
        std::vector<std::string> args = m_args;
        for (const char *more : {"--to", folder.c_str(), "--copy"})
            args.push_back(more);
        if (!m_key.empty())
            args.push_back(m_key);
        return RunLocprobe(m_location, args);
    }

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
        ExpectStudyOnce(folder);
    }

    // The files of folder that are neither work files nor a listing's saver.
    static std::vector<std::string> ImagesIn(const std::string &folder)
    {
        std::vector<std::string> names;
        for (const std::string &name : FilesBelow(folder))
            if (!fileio::IsWritersWorkFile(name) && fs::path(name).extension() != ".qvm")
                names.push_back(name);
        return names;
    }

    // One study of 40 images, each once, under its own name and byte for byte.
    void ExpectStudyOnce(const std::string &folder)
    {
        std::string failure;
        const std::vector<ListedStudy> studies = ListStudies(folder, m_work.path().string(), &failure);
        ASSERT_EQ(studies.size(), 1u) << failure;
        EXPECT_EQ(studies[0].images, std::to_string(kImages)) << studies[0].line;
        EXPECT_EQ(studies[0].files, std::to_string(kImages)) << studies[0].line;
        std::vector<std::string> expected;
        for (int n = 1; n <= kImages; ++n)
            expected.push_back(ImageName(n));
        EXPECT_EQ(ImagesIn(folder), expected);
        for (int n = 1; n <= kImages; ++n)
            EXPECT_TRUE(ReadText((fs::path(folder) / ImageName(n)).string())
                        == ReadText((s_study->path() / ImageName(n)).string()))
                << ImageName(n);
        EXPECT_EQ(WorkFilesIn(folder), std::vector<std::string>());
    }

    TempFolder m_settings{"fetch_again_settings"};
    TempFolder m_temp{"fetch_again_temp"};
    TempFolder m_work{"fetch_again_work"};
    TempFolder m_peerRoot{"fetch_again_peer"};
    std::string m_location = m_work.file("peer.loc");
    std::vector<std::string> m_args;
    std::string m_key;
    std::unique_ptr<FtpServerProcess> m_peer;
    static TempFolder *s_study;
    static bool s_made;
};

TempFolder *FetchAgain::s_study = nullptr;
bool FetchAgain::s_made = false;

TEST_F(FetchAgain, AStudyFetchedAgainKeepsEachImageOnce)
{
    StartFtpFolder();
    const TempFolder dest("fetch_again_dest");
    const std::string folder = dest.path().string();
    LocprobeResult r = Fetch(folder);
    ASSERT_EQ(r.exitCode, 0) << r.all;
    ExpectStudyOnce(folder);
    r = Fetch(folder);
    ASSERT_EQ(r.exitCode, 0) << r.all;
    ExpectStudyOnce(folder);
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
