// Two workstations on one Windows share (Samba through smbnetfs,
// support/SmbShare.h), each with a mount of its own at a path of its own and
// the kernel's default cache times, station B in host-name and process-id
// namespaces of its own (support/StationB.h), doing at once what one mount
// shared between two processes always held: A moves a study between two
// folders while B scans both; both scan a folder of a study without a saver
// for the first time at once; both save locations into one settings root on
// the share.  One share for the suite.  Root only; skipped elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FDS.h"
#include "LibraryMessageBox.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "QTXInterface_Private.h"
#include "StagedStudyFiles.h"
#include "StudyFactory.h"
#include "StudyInfo.h"
#include "TestFolder.h"
#include "WriterNames.h"
#include "support/BrondiFailure.h"
#include "support/SharedFolderSeries.h"
#include "support/SmbShare.h"
#include "support/StationB.h"
#include "support/StationPair.h"
#include "support/StationScans.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"

namespace fs = std::filesystem;
using station_b::OnStationA;
using station_b::OnStationB;

namespace {

constexpr int kImages = 6;
// How long a look through a mount may lag behind the share (its caches), far
// above the kernel's default second, for a loaded machine; through a client
// whose listing lags (kio-fuse, about 30 s), longer.
constexpr int kCacheSeconds = 30;
constexpr int kLaggingSeconds = 45;
// How long the library takes a saver it sees changed lately for what a
// cache may still show as it was (so leaves a duplicate of it be): the
// mounts here keep the kernel's second, not a workstation's 30 s, and the
// second saver of two stations' first scans goes once it is older.
constexpr double kStaleLookSeconds = 5;

// What a scan of folder lists, as the scan saw it: "patient|images|kind|N
// files" a study, sorted, one a line, or "none".  A study's files are not
// read again after the scan (a move may have taken them since, which is no
// listing in part).
std::string ScannedLines(const std::string &folder)
{
    CPtDirBase dir;
    const std::string into = folder + "/";
    if (const int status = dir.ScanDir(into.c_str(), into.c_str()); status != 0)
        return study_walk::ScanFailure(dir, status) + "\n";
    std::vector<std::string> lines;
    for (int n = 0; n < dir.GetNumStudies(); ++n) {
        StudyInfo info{};
        dir.GetStudyIndexInfoAt(n, info);
        const std::unique_ptr<CPtStdy> study(dir.GetStudyAt(n));
        const CFDSList *files = study ? study->GetFDSList() : nullptr;
        lines.push_back(std::string(info.patientName) + "|" + std::to_string(info.numImages) + "|"
                        + (study && study->IsMultiStdy() ? "combined" : "single") + "|"
                        + std::to_string(files ? files->GetSize() : 0) + " files");
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text.empty() ? std::string("none\n") : text;
}

// A scan's lines (ScannedLines) and the number of savers then in the folder.
std::string ScanText(const std::string &folder)
{
    const std::string text = ScannedLines(folder);
    int savers = 0;
    try {
        for (const std::string &path : share_listing::EntriesIn(folder)) {
            const std::string name = share_listing::NameOf(path);
            savers += study_walk::IsSaverName(name) && !fileio::IsWritersWorkFile(name) ? 1 : 0;
        }
    } catch (const std::system_error &error) {
        return std::string("the folder could not be listed: ") + error.what() + "\n";
    }
    return text + "savers " + std::to_string(savers);
}

// The study lines of a ScanText.
std::string StudyLines(const std::string &scan) { return scan.substr(0, scan.rfind("savers ")); }

// Why a move of the study of that saver failed: the move's reason, or why
// the study could not be made from its saver, or what its folder held.
std::string WhyFailed(const std::string &saver)
{
    if (!LastMoveFailure().empty())
        return LastMoveFailure();
    auto *reader = new CStudySaver;
    CPtStdy *study = reader->MakeStudy(saver.c_str(), nullptr);
    const std::string why = study ? "a study was made after all" : reader->WhyNotMade();
    if (study)
        delete study;  // and its saver
    else
        delete reader;
    std::string held;
    std::error_code error;
    for (auto it = fs::directory_iterator(fs::path(saver).parent_path(), error); !error && it != fs::directory_iterator();
         it.increment(error))
        held += " " + it->path().filename().string();
    return "no study made: " + why + "; the folder held" + held;
}

// Whether a child's end can be read on fd: its pipe's last writer is gone.
bool Ended(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

// Scans of folder (through its own mount) until they give what is
// expected, at most kCacheSeconds (kLaggingSeconds where a station's
// client lags): the last scan.
std::string SettledScan(const std::string &folder, const std::string &expected, bool lags = false)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lags ? kLaggingSeconds : kCacheSeconds);
    std::string seen = ScanText(folder);
    while (seen != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        seen = ScanText(folder);
    }
    return seen;
}

// Runs onA on station A and onB on station B at the same moment (the first
// starts, B unless QTX_TEST_FIRST_SCANNER names A, and the other as it
// says it starts): what each returned, A's first.
std::pair<std::string, std::string> AtOnce(const std::function<std::string()> &onA,
                                           const std::function<std::string()> &onB)
{
    const bool aFirst = station_scans::FirstScanner() == 'A';
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return {"no pipe", "no pipe"};
    auto begin = [ready](bool first) {
        const char go = 'g';
        if (first)
            return ::write(ready[1], &go, 1) == 1;
        ::close(ready[1]);
        char heard;
        ssize_t n;
        while ((n = ::read(ready[0], &heard, 1)) < 0 && errno == EINTR) {
        }
        return n == 1;
    };
    OnStationA a([&] { return begin(aFirst) ? onA() : std::string("no start"); });
    const std::string b = OnStationB([&] { return begin(!aFirst) ? onB() : std::string("no start"); });
    ::close(ready[0]);
    ::close(ready[1]);
    return {a.Result(), b};
}

// The share and station B's mount, made once for the suite: both through
// smbnetfs, or through the clients QTX_TEST_STATION_CLIENTS names.
class TwoStationsSharedWork : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_staleLook = std::make_unique<fileio::testing::SpanScope>("QTX_STALE_LOOK_SECONDS", kStaleLookSeconds);
        const char *asked = std::getenv("QTX_TEST_STATION_CLIENTS");
        if (asked && *asked) {
            std::vector<station_pair::Client> clients;
            if (!station_pair::ClientsNamed(asked, &clients) || clients.size() != 2) {
                s_why = std::string("QTX_TEST_STATION_CLIENTS names no two clients: ") + asked;
                return;
            }
            s_pair = std::make_unique<station_pair::StationPair>(clients);
            if (!s_pair->Ready()) {
                s_skip = std::string("two stations through ") + asked + " not checked: " + s_pair->WhyNot();
                return;
            }
            s_aShare = s_pair->A();
            s_bShare = s_pair->B();
            s_aLags = clients[0] == station_pair::Client::KioFuse;
            s_bLags = clients[1] == station_pair::Client::KioFuse;
            return;
        }
        s_share = std::make_unique<SmbShare>();
        if (!s_share->Mounted()) {
            s_skip = "two stations on the Samba share not checked: " + s_share->WhyNot();
            return;
        }
        s_aShare = s_share->Folder();
        s_bShare = s_share->AddStation();
        if (s_bShare.empty())
            s_why = s_share->WhyNot();
    }
    static void TearDownTestSuite()
    {
        s_pair.reset();
        s_share.reset();
        s_staleLook.reset();
    }

    void SetUp() override
    {
        m_saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        if (!s_skip.empty())
            GTEST_SKIP() << s_skip;
        ASSERT_EQ(s_why, "");
    }
    void TearDown() override { SetStudyClassName(STUDY_TYPE_IFILE, m_saved); }

    // A fresh folder of the share, as A sees it.
    static std::string Folder(const std::string &name)
    {
        const std::string path = s_aShare + "/" + name;
        fs::remove_all(path);
        fs::create_directories(path);
        return path;
    }
    // B's path of a folder of the share.
    static std::string AsB(const std::string &aPath) { return s_bShare + aPath.substr(s_aShare.size()); }
    static std::string Local(const std::string &name) { return s_share ? s_share->Local(name) : s_pair->Local(name); }

    // A study of kImages images on the local disk: its saver.
    std::string LocalStudy(const std::string &name)
    {
        const std::string saver = shared_series::MakeSeries(Local(name), "expc", "Shared Work", kImages);
        m_whole = ScanText(fs::path(saver).parent_path().string());
        return saver;
    }

    static std::unique_ptr<fileio::testing::SpanScope> s_staleLook;
    static std::unique_ptr<SmbShare> s_share;
    static std::unique_ptr<station_pair::StationPair> s_pair;
    static std::string s_aShare, s_bShare, s_skip, s_why;
    static bool s_aLags, s_bLags;  // the station's client lists late (kio-fuse)
    std::string m_whole;  // a scan of the local study's folder
    const char *m_saved = nullptr;
};

std::unique_ptr<fileio::testing::SpanScope> TwoStationsSharedWork::s_staleLook;
std::unique_ptr<SmbShare> TwoStationsSharedWork::s_share;
std::unique_ptr<station_pair::StationPair> TwoStationsSharedWork::s_pair;
std::string TwoStationsSharedWork::s_aShare, TwoStationsSharedWork::s_bShare, TwoStationsSharedWork::s_skip,
    TwoStationsSharedWork::s_why;
bool TwoStationsSharedWork::s_aLags = false, TwoStationsSharedWork::s_bLags = false;

}  // namespace

// A moves the study from F to G and back, four moves (each from where the
// study is), while B scans F and G through its own mount without pause:
// every scan by B lists the study whole or not at all, every move ends
// well, and afterwards both stations list it whole in the folder the moves
// left it in, with its one saver, the other folder holding nothing, and
// nothing temporary is left.
TEST_F(TwoStationsSharedWork, MovesWhileTheOtherStationScansListTheStudyWholeOrNotAtAll)
{
    const std::string local = LocalStudy("moved");
    const std::string f = Folder("F"), g = Folder("G");
    std::string saverName = fs::path(local).filename().string();
    if (const char first = station_scans::FirstScanner()) {
        // The images put on the share through the first station's mount,
        // and that station's first scan, which gives them their saver.
        const std::string into = first == 'A' ? f : AsB(f), from = fs::path(local).parent_path().string();
        auto put = [into, from] {
            const std::string failed = station_scans::PutImages(from, into);
            if (!failed.empty())
                return "the image " + failed + " could not be written into " + into;
            std::string text = ScanText(into);
            for (const std::string &path : share_listing::EntriesIn(into))
                if (study_walk::IsSaverName(share_listing::NameOf(path)))
                    text += "\n" + share_listing::NameOf(path);
            return text;
        };
        const std::string seen = first == 'A' ? OnStationA(put).Result() : OnStationB(put);
        const std::string listed = StudyLines(m_whole) + "savers 1\n";
        ASSERT_EQ(seen.substr(0, listed.size()), listed) << "station " << first << "'s first scan: " << seen;
        saverName = seen.substr(listed.size());
    } else {
        ASSERT_TRUE(RunStudyOperation(StudyOperation::Copy, local, f));
    }
    int done[2];
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    std::string moves;
    {
        OnStationA a([&] {
            ::close(done[0]);
            std::string said;
            bool inF = true;
            for (int move = 0; move < 4; ++move) {
                const std::string &from = inF ? f : g, &to = inF ? g : f;
                ForgetMoveFailure();
                const bool moved = RunStudyOperation(StudyOperation::Move, from + "/" + saverName, to);
                said += moved ? "moved " : "failed (" + WhyFailed(from + "/" + saverName) + ") ";
                inF = moved ? !inF : inF;
            }
            return said + (inF ? "F" : "G");
        });
        ::close(done[1]);
        const std::string fB = AsB(f), gB = AsB(g), whole = StudyLines(m_whole);
        const std::string onB = OnStationB([&] {
            long scans = 0;
            std::string wrong;
            // Until A's moves have ended, and once more after.
            for (bool last = false; !last; ++scans) {
                last = Ended(done[0]);
                for (const std::string &folder : {fB, gB}) {
                    std::string lines;
                    try {
                        lines = StudyLines(ScanText(folder));
                    } catch (CBrondiException *e) {
                        lines = "the scan threw: " + MessageOf(e) + "\n";
                    } catch (const std::exception &e) {
                        lines = std::string("the scan threw: ") + e.what() + "\n";
                    }
                    if (lines != whole && lines != "none\n")
                        wrong += folder.substr(folder.size() - 1) + ": " + lines;
                }
            }
            return std::to_string(scans) + " scans\n" + wrong;
        });
        ::close(done[0]);
        moves = a.Result();
        const std::string scans = onB.substr(0, onB.find('\n')), partial = onB.substr(onB.find('\n') + 1);
        std::printf("[ NOTE     ] B: %s of F and G through four moves\n", scans.c_str());
        EXPECT_EQ(partial, "") << "B listed the study in part";
    }
    ASSERT_EQ(moves, "moved moved moved moved F");
    const std::string whole = StudyLines(m_whole);
    const std::string afterA = ScanText(f), left = ScanText(g);
    EXPECT_EQ(afterA, whole + "savers 1");
    EXPECT_EQ(left, "none\nsavers 0");
    const std::string fB = AsB(f), gB = AsB(g);
    EXPECT_EQ(OnStationB([&] { return SettledScan(fB, afterA, s_bLags) + "\n" + SettledScan(gB, left, s_bLags); }),
              afterA + "\n" + left);
    for (const std::string &folder : {f, g})
        EXPECT_EQ(study_walk::WorkFilesIn(folder), std::vector<std::string>{});
}

// A folder holds a study's images without a saver; both stations scan it for
// the first time at the same moment, four rounds: each scan lists the study
// whole once or, while the other's saver is on its way, not at all; then the
// folder holds one saver and both list the study whole once.
TEST_F(TwoStationsSharedWork, FirstScansOfOneFolderByBothStationsAtOnceLeaveOneSaver)
{
    const std::string local = LocalStudy("first");
    const std::string images = fs::path(local).parent_path().string();
    const std::string whole = StudyLines(m_whole), settled = whole + "savers 1";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A folder of its own each round (B's client may show one removed
        // and made again as it was for a moment).
        const std::string f = Folder("first" + std::to_string(round));
        ASSERT_EQ(station_scans::PutImages(images, f), "") << "an image not written into " << f;
        const std::string fB = AsB(f);
        const auto [onA, onB] =
            AtOnce([&] { return StudyLines(ScanText(f)); }, [&] { return StudyLines(ScanText(fB)); });
        for (const std::string &seen : {onA, onB})
            EXPECT_TRUE(seen == whole || seen == "none\n") << seen;
        EXPECT_EQ(SettledScan(f, settled, s_aLags), settled);
        EXPECT_EQ(OnStationB([&] { return SettledScan(fB, settled, s_bLags); }), settled);
        EXPECT_EQ(study_walk::WorkFilesIn(f), std::vector<std::string>{});
    }
}

namespace {

// A start on the share asks nobody: a message box is answered at once (OK,
// No or Cancel), as by a user who declines.
class DecliningBoxes {
public:
    DecliningBoxes()
    {
        m_old = SetLibraryMessageBoxHandler([](CWnd *, const char *, const char *, UINT type) {
            return (type & 0x0F) == MB_YESNO ? IDNO : (type & 0x0F) == MB_OK ? IDOK : IDCANCEL;
        });
    }
    ~DecliningBoxes() { SetLibraryMessageBoxHandler(m_old); }
    DecliningBoxes(const DecliningBoxes &) = delete;
    DecliningBoxes &operator=(const DecliningBoxes &) = delete;

private:
    MessageBoxHandler m_old;
};

// The names of the locations a start reads from the settings root in
// QTX_SETTINGS_DIR, sorted, one a line.
std::string LocationsAtStart()
{
    DecliningBoxes boxes;
    CQTXInterface_Private qtx;
    if (qtx.Create(nullptr, 0) != 0)
        return "Create failed";
    std::vector<std::string> names;
    for (const CLocation &l : qtx.m_locations)
        names.push_back(l.GetName());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string &name : names)
        text += name + "\n";
    return text;
}

// Saves a location of that name into the settings root at root: "saved" or
// why not.
std::string SaveLocation(const std::string &root, const std::string &name)
{
    ::setenv("QTX_SETTINGS_DIR", root.c_str(), 1);
    DecliningBoxes boxes;
    CQTXInterface_Private qtx;
    if (qtx.Create(nullptr, 0) != 0)
        return "Create failed";
    CLocation location;
    location.m_strName = name;
    location.m_strHostName = "pacs.example";
    const std::string failure = Failure([&] { qtx.WriteLocation(location); });
    return failure == "no failure" ? "saved" : failure;
}

}  // namespace

// Both stations save a location of their own into one settings root on the
// share at the same moment, ten rounds: every save ends well, and a new
// process on each station lists every location once.
TEST_F(TwoStationsSharedWork, LocationSavesAtOnceIntoOneSettingsRootAreEachListedOnce)
{
    const std::string root = Folder("settings"), rootB = AsB(root);
    std::string expected;
    std::vector<std::string> names;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string mine = "Station A " + std::to_string(round), theirs = "Station B " + std::to_string(round);
        names.push_back(mine);
        names.push_back(theirs);
        const auto [onA, onB] = AtOnce([&] { return SaveLocation(root, mine); },
                                       [&] { return SaveLocation(rootB, theirs); });
        EXPECT_EQ(onA, "saved");
        EXPECT_EQ(onB, "saved");
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        expected += name + "\n";
    // Read by a new process on each station, once its mount's caches have
    // caught up with the other's last save.
    auto settledList = [expected](const std::string &at, bool lags) {
        ::setenv("QTX_SETTINGS_DIR", at.c_str(), 1);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lags ? kLaggingSeconds : kCacheSeconds);
        std::string seen;
        do {
            OnStationA reader([] { return LocationsAtStart(); });
            seen = reader.Result();
        } while (seen != expected && std::chrono::steady_clock::now() < end);
        return seen;
    };
    EXPECT_EQ(OnStationA([&] { return settledList(root, s_aLags); }).Result(), expected);
    EXPECT_EQ(OnStationB([&] { return settledList(rootB, s_bLags); }), expected);
}
