// A station whose share client lists a folder late, and two stations
// scanning one new folder at once, on the tests' FUSE disk
// (support/RefusingDisk.h).  With lag= the disk lists a folder as it was
// when last read, plus the names this station looked up since, as kio-fuse
// lists another computer's changes: after another computer copied a study
// whole, a look at one image by name makes the listing show that image
// alone.  Such a scan lists the study whole or not at all and writes no
// saver of its own (with the rule off, the same look lists the part and
// gives it a saver: the disk does show the fault).  Two stations' first
// scans of a folder of studies without savers, started at one moment,
// leave one saver per study.  Skipped without FUSE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "CompanionTestStdy.h"
#include "FolderListing.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "WriterNames.h"
#include "support/OnRefusingDisk.h"
#include "support/SharedFolderSeries.h"
#include "support/StationScans.h"
#include "support/StudyOperationWalk.h"

namespace fs = std::filesystem;
using station_scans::ScanText;
using station_scans::WholeScan;

namespace {

// The disk lists a folder read this long ago (kio-fuse: about 30 s).
constexpr char kDiskLag[] = "lag=2";
// What the library is told that client's lag is.
constexpr char kLagSeconds[] = "3";

struct LaggingWords {
    static std::vector<std::string> Words() { return {kDiskLag}; }
};

class LaggingListing : public OnRefusingDisk<LaggingWords> {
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
        ::unsetenv("QTX_LISTING_LAG_SECONDS");
    }

    const char *saved = nullptr;
};

// Copies every file of source into folder (the disk's served folder, as
// another computer's copy reaches the server), the saver last.
void CopyAsAnotherComputer(const std::string &source, const std::string &folder)
{
    std::vector<fs::path> files, savers;
    for (const auto &entry : fs::directory_iterator(source))
        (study_walk::IsSaverName(entry.path().filename().string()) ? savers : files).push_back(entry.path());
    files.insert(files.end(), savers.begin(), savers.end());
    for (const fs::path &file : files)
        fs::copy_file(file, folder + "/" + file.filename().string());
}

}  // namespace

// Another computer copies a study of six images whole into F; this station
// had listed F empty a moment before, and now looks at the first image by
// name, so its client's listing shows that image alone.  Scanned until the
// listing has caught up, F shows the study not at all, then whole with the
// copy's saver alone.  The rule off, the first scan lists the one image and
// names a saver for it.
TEST_F(LaggingListing, AStudyAnotherComputerCopiedShowsInPartAndIsListedWholeOrNotAtAll)
{
    const std::string source = s_disk->Local("source");
    fs::create_directories(source);
    const std::string saver = shared_series::MakeSeries(source, "lagg", "Lagging Lars", 6);
    const std::string saverName = fs::path(saver).filename().string();
    const std::vector<std::string> whole = study_walk::Listed(source, true);
    ASSERT_EQ(whole.size(), 1u);
    struct Case {
        const char *folder;
        const char *lag;  // "0": the rule off
    };
    for (const Case c : {Case{"ruled", kLagSeconds}, Case{"unruled", "0"}}) {
        SCOPED_TRACE(c.folder);
        ::setenv("QTX_LISTING_LAG_SECONDS", c.lag, 1);
        const std::string f = s_disk->Folder() + "/" + c.folder;
        fs::create_directories(f);
        ASSERT_EQ(ScanText(f), "none\nsavers");
        CopyAsAnotherComputer(source, s_disk->Served() + "/" + c.folder);
        struct stat st;
        ASSERT_EQ(::stat((f + "/lagg10.cth").c_str(), &st), 0);
        ASSERT_EQ(::stat((f + "/lagg10.raw").c_str(), &st), 0);
        const std::set<std::string> shown = ListedNames(f);
        ASSERT_EQ(shown, (std::set<std::string>{"lagg10.cth", "lagg10.raw"})) << "the disk shows the one image";
        const std::string first = ScanText(f);
        if (std::string(c.lag) == "0") {
            EXPECT_EQ(first.substr(0, first.find('\n')), "Lagging Lars|1|single|1 files") << first;
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        std::string seen = first;
        int scans = 1;
        while (seen != WholeScan(whole, saverName) && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            // (The savers are listed after the scan: the copy's may show.)
            EXPECT_TRUE(seen == "none\nsavers" || seen == "none\nsavers " + saverName) << "scan " << scans << ": " << seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            seen = ScanText(f);
            ++scans;
        }
        EXPECT_EQ(seen, WholeScan(whole, saverName)) << "once the listing caught up";
        int savers = 0;
        for (const auto &entry : fs::directory_iterator(s_disk->Served() + "/" + c.folder))
            savers += study_walk::IsSaverName(entry.path().filename().string());
        EXPECT_EQ(savers, 1) << "a saver of the scan's own beside the copy's";
        std::printf("[ NOTE     ] listed whole after %d scans, %.1f s\n", scans,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

// Two stations (processes of two host names) scan a folder of eight studies
// without savers, both started by one write: the folder ends with one saver
// per study, and each station lists every study whole or not at all.
TEST_F(LaggingListing, TwoFirstScansAtOnceLeaveOneSaverPerStudy)
{
    ::setenv("QTX_LISTING_LAG_SECONDS", "0", 1);
    constexpr int kStudies = 8;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string f = s_disk->Folder() + "/first-" + std::to_string(round);
        fs::create_directories(f);
        for (int s = 0; s < kStudies; ++s)
            for (int i = 0; i < 2; ++i) {
                const std::string name = "st" + std::to_string(s) + "i" + std::to_string(i);
                CCompanionTestStdy::WriteFiles(s_disk->Served() + "/first-" + std::to_string(round) + "/" + name + ".cth",
                                               name + ".raw", "Patient " + std::to_string(s), "ID-" + std::to_string(s),
                                               "Rest", 1, 1, std::string(32, static_cast<char>('a' + i)), 4, 4);
            }
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> stations;
        for (const char *host : {"station-a", "station-b"}) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(go[1]);
                fileio::testing::SetThisHost(host);
                char byte;
                while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
                }
                // Each study whole (two images) or not at all.
                for (const std::string &line : study_walk::Listed(f, true))
                    if (line.find("|2 files") == std::string::npos)
                        ::_exit(1);
                ::_exit(0);
            }
            stations.push_back(child);
        }
        ::close(go[0]);
        ::close(go[1]);  // both start
        for (const pid_t station : stations) {
            int status = 0;
            while (::waitpid(station, &status, 0) < 0 && errno == EINTR) {
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a station listed part of a study";
        }
        int savers = 0;
        for (const auto &entry : fs::directory_iterator(s_disk->Served() + "/first-" + std::to_string(round))) {
            const std::string name = entry.path().filename().string();
            savers += study_walk::IsSaverName(name);
            EXPECT_NE(name[0], '.') << "left beside the studies: " << name;
        }
        EXPECT_EQ(savers, kStudies);

        EXPECT_EQ(study_walk::Listed(f, true).size(), static_cast<size_t>(kStudies));
    }
}
