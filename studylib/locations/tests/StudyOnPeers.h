// The study the FTP and HTTP fetch tests take: 40 DICOM images made by
// pydicom once per suite, served from a folder of pyftpdlib (each image a
// row of level 1) or by the Python transfer service peer (one row of level
// 2), with the location file and the locprobe arguments that fetch it, and
// the check that a folder holds it whole and once.  Each test has settings
// and a library temporary folder of its own.  Base: ::testing::Test or a
// ::testing::TestWithParam.  The target defines LOCPROBE_PATH,
// FTPD_PEER_SCRIPT, XFER_PEER_SCRIPT and DICOM_STUDY_SCRIPT.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FileSteps.h"
#include "FtpServer.h"
#include "LibraryApp.h"
#include "LocationTestSupport.h"
#include "PartialFetchChecks.h"
#include "process.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

template <class Base>
class StudyOnPeers : public Base {
protected:
    static constexpr char kPassword[] = "Sesame 0pen";
    static constexpr int kImages = 40;
    // Bytes a second the peers send unless a test asks otherwise: a fetch
    // takes a few seconds, so that what a test does meanwhile lands while
    // the images arrive.
    static constexpr int kRate = 1000000;

    static std::string ImageName(int n)
    {
        char name[32];
        std::snprintf(name, sizeof name, "img_%03d.dcm", n);
        return name;
    }
    // One line of a location file.
    static std::string Key(const std::string &key, const std::string &value)
    {
        return std::string(32 - key.size(), ' ') + key + " := " + value + "\r\n";
    }

    static void SetUpTestSuite()
    {
        s_study = new TempFolder("peer_study");
        // A child of the program's Python host, which the peers start anyway
        // (no fork of this process, no Python of its own).
        s_made = PyHost::Get().Run({DICOM_STUDY_SCRIPT, s_study->path().string(), std::to_string(kImages)},
                                   &s_madeOutput)
                 == 0;
    }
    static void TearDownTestSuite()
    {
        delete s_study;
        s_study = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_made) << "make_dicom_study.py failed: " << s_madeOutput;
        ::setenv("QTX_SETTINGS_DIR", m_settings.path().c_str(), 1);
        ASSERT_TRUE(LibraryApp().WriteProfileStringIn(kSharedProfile, "Directories", "TempDir", m_temp.path().c_str()));
    }
    void TearDown() override
    {
        m_peer.reset();
        ::unsetenv("QTX_SETTINGS_DIR");
    }

    // The 40 images in a folder of the FTP server, each a row of level 1;
    // rate 0: as fast as it goes.
    void StartFtpFolder(int rate)
    {
        std::filesystem::create_directories(m_peerRoot.path() / "study");
        for (int n = 1; n <= kImages; ++n)
            std::filesystem::copy_file(s_study->path() / ImageName(n), m_peerRoot.path() / "study" / ImageName(n));
        StartFtp(rate);
        WriteText(m_location, FtpLocation("FTP Server", "study/"));
        m_args = {"transfer"};
        for (int n = 0; n < kImages; ++n)
            m_args.push_back(std::to_string(n));
    }
    // The transfer service's archive holds the study as 40 parts, one a
    // file: one row of level 2.
    void StartHttpService()
    {
        std::filesystem::create_directories(m_peerRoot.path() / "data");
        std::string files;
        for (int n = 1; n <= kImages; ++n) {
            std::filesystem::copy_file(s_study->path() / ImageName(n), m_peerRoot.path() / "data" / ImageName(n));
            files += std::string(n > 1 ? ", " : "") + "{\"name\": \"" + ImageName(n) + "\", \"path\": \"data/"
                     + ImageName(n) + "\"}";
        }
        WriteText(m_peerRoot.file("peer.json"),
                  "{\"rate\": " + std::to_string(kRate)
                      + ", \"patients\": [{\"PID\": \"PS-40\", \"Name\": \"Peer^Study\"}], \"studies\": [{\"PID\": "
                        "\"PS-40\", \"StudyUID\": \"1.2.3\", \"Date\": \"20260301\", \"Desc\": \"Gated\", \"Images\": 40, "
                        "\"files\": ["
                      + files + "]}]}");
        m_peer = std::make_unique<FtpServerProcess>(m_peerRoot.path().string(), "carol", kPassword, XFER_PEER_SCRIPT);
        WriteText(m_location, Key("location saver", "") + Key("location name", "web archive")
                                  + Key("connection type", "Brondi Server") + Key("host name", "127.0.0.1")
                                  + Key("port number", std::to_string(m_peer->port())) + Key("user", "carol")
                                  + Key("password", kPassword) + Key("end of location saver", ""));
        m_args = {"transfer", "0", "--level", "2"};
        m_key = "0=PS-40";
    }
    // pyftpdlib on m_peerRoot; rate 0: as fast as it goes.
    void StartFtp(int rate)
    {
        std::vector<std::string> options;
        if (rate)
            options = {"--rate", std::to_string(rate)};
        m_peer = std::make_unique<FtpServerProcess>(m_peerRoot.path().string(), "carol", kPassword, FTPD_PEER_SCRIPT,
                                                    options);
    }
    // The location file of the FTP server: type "FTP Server" (the plain
    // folder) or "Brondi FTP Server" (the study store) at path.
    std::string FtpLocation(const std::string &type, const std::string &path) const
    {
        return Key("location saver", "") + Key("location name", "ftp") + Key("connection type", type)
               + Key("host name", "127.0.0.1") + Key("port number", std::to_string(m_peer->port()))
               + Key("user", "carol") + Key("password", kPassword) + Key("path", path)
               + Key("end of location saver", "");
    }

    // locprobe's arguments for fetching every image of the study into folder.
    std::vector<std::string> FetchArgs(const std::string &folder) const
    {
        std::vector<std::string> args = m_args;
        for (const char *more : {"--to", folder.c_str(), "--copy"})
            args.push_back(more);
        if (!m_key.empty())
            args.push_back(m_key);
        return args;
    }

    // The files below folder that are neither work files nor a listing's saver.
    static std::vector<std::string> ImagesIn(const std::string &folder)
    {
        std::vector<std::string> names;
        for (const std::string &name : FilesBelow(folder))
            if (!fileio::IsWritersWorkFile(name) && std::filesystem::path(name).extension() != ".qvm")
                names.push_back(name);
        return names;
    }

    // One study of 40 images listed in folder, each file once under its own
    // name and byte for byte, nothing numbered beside it, no work file.
    void ExpectStudyWholeAndOnce(const std::string &folder)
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
            EXPECT_TRUE(ReadText((std::filesystem::path(folder) / ImageName(n)).string())
                        == ReadText((s_study->path() / ImageName(n)).string()))
                << ImageName(n);
        EXPECT_EQ(WorkFilesIn(folder), std::vector<std::string>());
    }

    TempFolder m_settings{"peer_study_settings"};
    TempFolder m_temp{"peer_study_temp"};
    TempFolder m_work{"peer_study_work"};
    TempFolder m_peerRoot{"peer_study_peer"};
    std::string m_location = m_work.file("peer.loc");
    std::vector<std::string> m_args;  // locprobe's, for the rows to fetch
    std::string m_key;                // a search key the rows need, if any
    std::unique_ptr<FtpServerProcess> m_peer;
    inline static TempFolder *s_study = nullptr;
    inline static bool s_made = false;
    inline static std::string s_madeOutput;  // what the script printed
};
