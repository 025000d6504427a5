// A station whose share client lists a folder late, and two stations
// scanning one new folder at once, on the tests' FUSE disk
// (support/RefusingDisk.h).  With lag= the disk lists a folder as it was
// when last read, plus the names this station looked up since, as kio-fuse
// lists another computer's changes: after another computer copied a study
// whole, a look at one image by name makes the listing show that image
// alone.  Such a scan lists the study whole or not at all and writes no
// saver of its own (with the rule off, the same look lists the part and
// gives it a saver: the disk does show the fault).  A new process's first
// scan lists loose images another computer put there whole with one saver
// when the client listed the folder for it, and holds them back with a
// note when its listing is an older picture that shows them through a look
// by name; what one process saw serves the next.  A study this station
// put there and another computer is moving away, its listing still showing
// every name, is listed not at all until the move has ended (with the rule
// off, what is left of it is listed and given a saver).  Two stations' first
// scans of a folder of studies without savers, started at one moment,
// leave one saver per study.  Skipped without FUSE.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "CompanionTestStdy.h"
#include "FolderListing.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "WriterNames.h"
#include "SharesSeen.h"
#include "support/ChildProcess.h"
#include "support/OnRefusingDisk.h"
#include "support/RefusingDisk.h"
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

// A scan of folder by a new process (a child that forgets what this one
// saw, as a host started anew): ScanText, then a line "note: ..." for each
// of its notes.  out is a file the child writes it to.
std::string ScanByNewProcess(const std::string &folder, const std::string &out)
{
    const int status = RunInChild([&] {
        shares_seen_testing::ForgetThisProcess();
        std::vector<std::string> notes;
        std::string text = ScanText(folder, &notes);
        for (const std::string &note : notes)
            text += "\nnote: " + note;
        std::FILE *file = std::fopen(out.c_str(), "w");
        const bool written = file && std::fputs(text.c_str(), file) >= 0;
        return file && std::fclose(file) == 0 && written ? 0 : 1;
    });
    std::string text;
    if (std::FILE *file = std::fopen(out.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, got);
        std::fclose(file);
    }
    std::remove(out.c_str());
    return status == 0 ? text : "the scanning process ended with " + std::to_string(status);
}

// Copies the file from into to by reading and writing (the disk has no
// copy_file_range): what this station's own copy through its mount does.
bool CopyThroughMount(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    return in.good() && out.good();
}

int SaversIn(const std::string &folder)
{
    int savers = 0;
    for (const auto &entry : fs::directory_iterator(folder))
        savers += study_walk::IsSaverName(entry.path().filename().string());
    return savers;
}

}  // namespace

// Another program of another computer put six images there, no saver with
// them, and this station never listed the folder: a new process's first
// scan lists the study whole and gives it one saver, with no note; the next
// new process lists it from that saver.  The folder listed a moment before
// and one image looked up by name since (so the client shows it alone), a
// new process holds the study back, says so and after how long, and names
// no saver; once that has passed, a new process lists it whole.
TEST_F(LaggingListing, ANewProcessListsAStudyAnotherComputerPutThereWholeOrHoldsItWithANote)
{
    // A lag the first new process's scan surely starts within.
    RefusingDisk disk(false, {"lag=5"});
    if (!disk.Mounted())
        GTEST_SKIP() << disk.WhyNot();
    constexpr int kLag = 6;
    ::setenv("QTX_LISTING_LAG_SECONDS", std::to_string(kLag).c_str(), 1);
    const std::string source = disk.Local("loose");
    const std::string out = disk.Local("scans") + "/scan.txt";
    fs::create_directories(source);
    const std::string saver = shared_series::MakeSeries(source, "loose", "Loose Lena", 6);
    fs::remove(saver);
    const std::string whole = "Loose Lena|1|single|6 files\n";
    for (const bool listedLately : {false, true}) {
        SCOPED_TRACE(listedLately ? "listed lately" : "never listed");
        const std::string name = listedLately ? "lately" : "never";
        const std::string f = disk.Folder() + "/" + name;
        fs::create_directories(disk.Served() + "/" + name);
        if (listedLately) {
            ASSERT_EQ(ListedNames(f), std::set<std::string>{});
        }
        CopyAsAnotherComputer(source, disk.Served() + "/" + name);
        struct stat st;
        ASSERT_EQ(::stat((f + "/loose10.cth").c_str(), &st), 0);
        ASSERT_EQ(::stat((f + "/loose10.raw").c_str(), &st), 0);
        const std::string first = ScanByNewProcess(f, out);
        if (!listedLately) {
            EXPECT_EQ(first.substr(0, first.find("savers")), whole) << first;
            EXPECT_EQ(first.find("note:"), std::string::npos) << first;
            EXPECT_EQ(SaversIn(disk.Served() + "/" + name), 1);
            const std::string next = ScanByNewProcess(f, out);
            EXPECT_EQ(next, first) << "the next new process";
            continue;
        }
        EXPECT_EQ(first.substr(0, first.find("\n")), "none") << first;
        EXPECT_NE(first.find("note: 1 study is held back: this share's client shows other computers' changes late"),
                  std::string::npos)
            << first;
        const std::size_t after = first.find("A new scan after ");
        ASSERT_NE(after, std::string::npos) << first;
        const int seconds = std::atoi(first.c_str() + after + 17);
        EXPECT_GE(seconds, 1);
        EXPECT_LE(seconds, kLag + 1);
        EXPECT_EQ(SaversIn(disk.Served() + "/" + name), 0) << "no saver for what the client shows";
        // Listed once the stated seconds have passed (waited for, bounded).
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::string later = ScanByNewProcess(f, out);
        for (int scans = 1; later.substr(0, later.find("savers")) != whole && scans < 20; ++scans) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            later = ScanByNewProcess(f, out);
        }
        EXPECT_EQ(later.substr(0, later.find("savers")), whole) << later;
        EXPECT_EQ(later.find("note:"), std::string::npos) << later;
        EXPECT_EQ(SaversIn(disk.Served() + "/" + name), 1);
    }
}

// What this computer saw is kept across processes: a study listed without
// a saver (a name a saver cannot hold) by one new process is listed by the
// next within the client's lag too; a process that finds nothing kept
// holds it back.
TEST_F(LaggingListing, AHostStartedAgainDoesNotWaitAgain)
{
    RefusingDisk slow(false, {"lag=60"});
    if (!slow.Mounted())
        GTEST_SKIP() << slow.WhyNot();
    ::setenv("QTX_LISTING_LAG_SECONDS", "61", 1);
    const std::string out = slow.Local("scans") + "/scan.txt";
    const std::string f = slow.Folder() + "/kept";
    fs::create_directories(slow.Served() + "/kept");
    CCompanionTestStdy::WriteFiles(slow.Served() + "/kept/semi;colon.cth", "semi;colon.raw", "Kept Karl", "ID-K",
                                   "Rest", 1, 1, std::string(32, 'k'), 4, 4);
    const std::string listed = "Kept Karl|1|single|1 files\nsavers";
    const std::string first = ScanByNewProcess(f, out);
    EXPECT_EQ(first.substr(0, first.find(": a saver")).substr(0, listed.size()), listed) << first;
    EXPECT_EQ(ScanByNewProcess(f, out).substr(0, listed.size()), listed) << "a host started again";
    const char *state = std::getenv("XDG_STATE_HOME");
    const std::string kept = state ? state : "";
    const std::string empty = slow.Local("no-state");
    fs::create_directories(empty);
    ::setenv("XDG_STATE_HOME", empty.c_str(), 1);
    const std::string forgetful = ScanByNewProcess(f, out);
    if (!kept.empty())
        ::setenv("XDG_STATE_HOME", kept.c_str(), 1);
    else
        ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(forgetful.substr(0, forgetful.find('\n')), "none") << forgetful;
    EXPECT_NE(forgetful.find("note: 1 study is held back"), std::string::npos) << forgetful;
}

// A file of the folder the client lists but that cannot be read (damaged
// on the server, here every read answers EIO) looks at first like one
// another computer moved away: that scan holds the folder's new study back,
// with a note.  Still unreadable in the client's next, newer picture of the
// folder, it is the server's own file: the study is listed from then on,
// scan after scan (before, a damaged file held every new study of its
// folder for good, the note promising a listing that never came).
TEST_F(LaggingListing, AFileThatStaysUnreadableHoldsTheFolderOnlyUntilANewerPicture)
{
    RefusingDisk damaged(false, {kDiskLag, "eio=damaged10.cth"});
    if (!damaged.Mounted())
        GTEST_SKIP() << damaged.WhyNot();
    ::setenv("QTX_LISTING_LAG_SECONDS", kLagSeconds, 1);
    const std::string f = damaged.Folder() + "/damaged";
    fs::create_directories(damaged.Served() + "/damaged");
    CCompanionTestStdy::WriteFiles(damaged.Served() + "/damaged/kept10.cth", "kept10.raw", "Kept Karl", "ID-K", "Rest",
                                   1, 1, std::string(32, 'k'), 4, 4);
    CCompanionTestStdy::WriteFiles(damaged.Served() + "/damaged/damaged10.cth", "damaged10.raw", "Damaged Dora",
                                   "ID-D", "Rest", 1, 1, std::string(32, 'd'), 4, 4);
    const std::string listed = "Kept Karl|1|single|1 files";
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> notes;
    std::string seen = ScanText(f, &notes);
    int scans = 1;
    while (seen.rfind(listed, 0) != 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        notes.clear();
        seen = ScanText(f, &notes);
        ++scans;
    }
    ASSERT_EQ(seen.substr(0, listed.size()), listed) << "after " << scans << " scans: " << seen;
    bool named = false;
    for (const std::string &note : notes)
        named = named || note.find("damaged10.cth") != std::string::npos;
    EXPECT_TRUE(named) << "the unreadable file is named";
    for (int again = 0; again < 3; ++again)
        EXPECT_EQ(ScanText(f).substr(0, listed.size()), listed) << "scan " << again << " after the first listing";
    std::printf("[ NOTE     ] listed at scan %d, %.1f s\n", scans,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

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

// This station copied a study of six images into F through its own mount
// and listed it; another computer then moves it to G, half its images gone
// from F when this station scans F again, its client's listing still showing
// all of them and the saver.  The scan lists the study not at all (held
// whole, with a note) and leaves its saver alone; once the move has ended,
// G lists the study whole with that saver.  The rule off, the scan lists
// the images still in F.
TEST_F(LaggingListing, AStudyAnotherComputerIsMovingAwayIsNeverListedInPart)
{
    RefusingDisk disk(false, {"lag=20"});
    if (!disk.Mounted())
        GTEST_SKIP() << disk.WhyNot();
    const std::string source = disk.Local("moved-source");
    fs::create_directories(source);
    const std::string made = shared_series::MakeSeries(source, "mov", "Moving Mia", 6);
    const std::string madeName = fs::path(made).filename().string();
    const std::vector<std::string> whole = study_walk::Listed(source, true);
    ASSERT_EQ(whole.size(), 1u);
    std::vector<std::string> images;
    for (const auto &entry : fs::directory_iterator(source))
        if (entry.path().filename() != madeName)
            images.push_back(entry.path().filename().string());
    std::sort(images.begin(), images.end());
    ASSERT_EQ(images.size(), 12u);
    struct Case {
        const char *lag;  // "0": the rule off
        bool saverTaken;  // the move took the saver too, by then
    };
    for (const Case c : {Case{"25", false}, Case{"25", true}, Case{"0", true}}) {
        const std::string name = std::string("moving-") + c.lag + (c.saverTaken ? "-saver" : "");
        SCOPED_TRACE(name);
        ::setenv("QTX_LISTING_LAG_SECONDS", c.lag, 1);
        const std::string f = disk.Folder() + "/" + name, g = disk.Folder() + "/" + name + "-to";
        const std::string servedF = disk.Served() + "/" + name, servedG = disk.Served() + "/" + name + "-to";
        fs::create_directories(f);
        fs::create_directories(servedG);
        for (const std::string &image : images)
            ASSERT_TRUE(CopyThroughMount(source + "/" + image, f + "/" + image));
        const std::string first = ScanText(f);
        ASSERT_EQ(first.substr(0, first.find("savers")), whole[0] + "\n") << first;
        const std::string saverName = first.substr(first.find("savers ") + 7);
        // Half its images taken (and its saver), as the server has it.
        if (c.saverTaken)
            fs::rename(servedF + "/" + saverName, servedG + "/" + saverName);
        for (std::size_t i = 0; i < images.size() / 2; ++i)
            fs::rename(servedF + "/" + images[i], servedG + "/" + images[i]);
        ASSERT_EQ(ListedNames(f).size(), images.size() + 1) << "the disk shows the folder as it was";
        std::vector<std::string> notes;
        const std::string during = ScanText(f, &notes);
        if (std::string(c.lag) == "0") {
            EXPECT_EQ(during.substr(0, during.find('\n')), "Moving Mia|1|single|3 files") << during;
            continue;
        }
        std::string said;
        for (const std::string &note : notes)
            said += note + "\n";
        EXPECT_EQ(during.substr(0, during.find('\n')), "none") << during << "\n" << said;
        EXPECT_NE(said.find("1 study is held back"), std::string::npos) << said;
        EXPECT_NE(said.find("A new scan after "), std::string::npos) << said;
        EXPECT_EQ(SaversIn(servedF), c.saverTaken ? 0 : 1) << "no saver named or removed";
        // The move ends; G, never listed here, lists the study whole.
        for (std::size_t i = images.size() / 2; i < images.size(); ++i)
            fs::rename(servedF + "/" + images[i], servedG + "/" + images[i]);
        if (!c.saverTaken)
            fs::rename(servedF + "/" + saverName, servedG + "/" + saverName);
        EXPECT_EQ(ScanText(g), WholeScan(whole, saverName));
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
