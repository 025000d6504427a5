// Three workstations of one reading room on one Windows share, each through
// the client of its desktop (support/StationPair.h: one Samba server
// mounted by gvfs, kio-fuse and smbnetfs), each station's processes in
// host-name and process-id namespaces of their own (support/StationB.h), so
// that nothing is shared between them but the server.  The stations' roles
// follow their order in QTX_TEST_STATION_CLIENTS (default
// "gvfs+kio-fuse+smbnetfs"): the first is the first to scan and the copier,
// the second the mover, the third a scanner; scripts/two_station_pairings.sh
// runs the three orders that give each client each role.  First scans by
// all three at once leave one saver per study, listed once by each; a copy
// watched by two scanning stations, a move beside another station's copy,
// and two copies of one study at once beside a scan are never listed in
// part; and a copy or move that has answered (success or a clear error) has
// left nothing of its own in the folder, though other stations read its
// journal as it ends.  Root only; skipped elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CompanionTestStdy.h"
#include "FileSteps.h"
#include "StudyFactory.h"
#include "WorkRemoval.h"
#include "support/SharedFolderSeries.h"
#include "support/StationB.h"
#include "support/StationPair.h"
#include "support/StationScans.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;
using station_b::StationRun;
using station_pair::Client;
using station_scans::ScanText;
using station_scans::Settled;
using station_scans::WholeScan;

namespace {

constexpr int kImages = 6;
constexpr int kStations = 3;
const char *const kHosts[kStations] = {"station-a", station_b::kHost, station_b::kThirdHost};

// A pipe whose ends close with the object (either end closed earlier by
// Close, in a child too).
struct Pipe {
    int ends[2] = {-1, -1};
    Pipe()
    {
        if (::pipe2(ends, O_CLOEXEC) != 0)
            ADD_FAILURE() << "no pipe";
    }
    ~Pipe()
    {
        Close(0);
        Close(1);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    void Close(int end)
    {
        if (ends[end] >= 0)
            ::close(ends[end]);
        ends[end] = -1;
    }
    // Waits for a byte (or every writer's end): false on the end.
    bool Wait() const
    {
        char byte;
        ssize_t n;
        while ((n = ::read(ends[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        return n == 1;
    }
    void Tell(int bytes) const
    {
        for (int i = 0; i < bytes; ++i)
            [[maybe_unused]] const ssize_t told = ::write(ends[1], "g", 1);
    }
    // Whether every writer's end has closed (a byte read is no end).
    bool Ended() const
    {
        struct pollfd end {ends[0], POLLIN, 0};
        if (::poll(&end, 1, 0) <= 0)
            return false;
        char byte;
        return ::read(ends[0], &byte, 1) == 0;
    }
};

// The lines of a scan (ScanText) that are not a study listed whole, once:
// "" when every line is one of whole (each once), or "none".
std::string InPart(const std::string &seen, const std::set<std::string> &whole)
{
    const std::string lines = seen.substr(0, seen.find("savers"));
    std::set<std::string> listed;
    std::string wrong;
    std::size_t at = 0;
    for (std::size_t end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = lines.substr(at, end - at);
        if (line != "none" && (!whole.count(line) || !listed.insert(line).second))
            wrong += line + "\n";
    }
    return wrong.empty() ? "" : seen;
}

// A scan of folder (ScanText), or "" when a study it listed could not be
// opened afterwards: a move took its files after the scan saw them whole,
// which is no listing in part.
std::string ScanOrMovedSince(const std::string &folder)
{
    try {
        return ScanText(folder);
    } catch (CException *e) {
        e->Delete();
    } catch (const std::exception &) {
    }
    return "";
}

// Scans of folders (as this station sees them) without pause until ended
// has ended, and once more: how many (and how many listed a study a move
// took before it could be opened), then the first scan that listed a study
// in part (a line, "" when none did).
std::string ScansUntil(const Pipe &ended, const std::vector<std::string> &folders, const std::set<std::string> &whole)
{
    long scans = 0, movedSince = 0;
    std::string part;
    for (bool last = false; !last;) {
        last = ended.Ended();
        for (const std::string &folder : folders) {
            const std::string seen = ScanOrMovedSince(folder);
            ++scans;
            movedSince += seen.empty() ? 1 : 0;
            if (part.empty() && !seen.empty() && !InPart(seen, whole).empty())
                part = fs::path(folder).filename().string() + ": " + seen;
        }
    }
    return std::to_string(scans) + (movedSince ? " (" + std::to_string(movedSince) + " taken by a move since)" : "")
           + "\n" + part;
}

// The hidden entries of a served folder (the server's own disk: what the
// share holds now, no client's cache between): the library's work files,
// journals, marks, claims and locks.  With host, only those of that
// station: named with its host, or a lock whose owner file names it.
std::vector<std::string> HiddenIn(const std::string &served, const std::string &host = "")
{
    std::vector<std::string> found;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(served, error)) {
        const std::string name = entry.path().filename().string();
        if (name[0] != '.')
            continue;
        bool its = host.empty() || name.find("~qtx." + host + ".") != std::string::npos;
        std::error_code inner;
        if (!its && entry.is_directory(inner))
            for (const auto &file : fs::directory_iterator(entry.path(), inner))
                its = its || (file.is_regular_file(inner) && ReadText(file.path().string()).find(host) != std::string::npos);
        if (its)
            found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string Joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

// The stations' roles: the first to scan and the copier, the mover, the
// other scanner.
enum Role { kFirst = 0, kMover = 1, kThird = 2 };

class ThreeStations : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        const char *asked = std::getenv("QTX_TEST_STATION_CLIENTS");
        const std::string text = asked && *asked ? asked : "gvfs+kio-fuse+smbnetfs";
        ASSERT_TRUE(station_pair::ClientsNamed(text, &clients) && clients.size() == kStations)
            << "QTX_TEST_STATION_CLIENTS names no three clients: " << text;
        stations = std::make_unique<station_pair::StationPair>(clients);
        if (!stations->Ready())
            GTEST_SKIP() << "three stations through " << text << " not checked: " << stations->WhyNot();
        std::printf("[ NOTE     ] first to scan and copier through %s, mover through %s, third through %s\n",
                    station_pair::NameOf(clients[0]), station_pair::NameOf(clients[1]),
                    station_pair::NameOf(clients[2]));
        const char *rounds = std::getenv("QTX_TEST_STATION_ROUNDS");
        roundCount = rounds && std::atoi(rounds) > 0 ? std::atoi(rounds) : 2;
        source = stations->Local("study");
        saver = shared_series::MakeSeries(source, "expc", "Three Stations", kImages);
        saverName = fs::path(saver).filename().string();
        const std::vector<std::string> lines = study_walk::Listed(source, true);
        ASSERT_EQ(lines.size(), 1u);
        wholeLine = lines[0];
    }
    void TearDown() override
    {
        if (saved)
            SetStudyClassName(STUDY_TYPE_IFILE, saved);
    }

    // A fresh folder of the share: its name (made through the server's disk).
    std::string Folder(const std::string &name) const
    {
        const std::string path = stations->Served() + "/" + name;
        fs::remove_all(path);
        fs::create_directories(path);
        return name;
    }
    std::string At(int station, const std::string &name) const { return stations->At(station) + "/" + name; }
    std::string Served(const std::string &name) const { return stations->Served() + "/" + name; }
    bool Lags(int station) const { return clients[station] == Client::KioFuse; }

    // Runs work as that station, started at once.
    std::unique_ptr<StationRun> Start(int station, const std::function<std::string()> &work) const
    {
        return std::make_unique<StationRun>(kHosts[station], work);
    }
    std::string On(int station, const std::function<std::string()> &work) const
    {
        return Start(station, work)->Result();
    }
    // A new process of each station lists folder as expected, once its
    // client has caught up: what each saw, "" when all did.
    std::string ListedByEach(const std::string &name, const std::string &expected) const
    {
        std::string wrong;
        for (int s = 0; s < kStations; ++s) {
            const std::string folder = At(s, name);
            const bool lags = Lags(s);
            const std::string seen = On(s, [&] { return Settled([&] { return ScanText(folder); }, lags, expected); });
            if (seen != expected)
                wrong += std::string(station_pair::NameOf(clients[s])) + ": " + seen + "\n";
        }
        return wrong;
    }

    // The study's images (no saver) put into folder name through the first
    // station's mount, as its file manager would, and that station's first
    // scan of them, which lists the study whole and gives it a saver: its
    // name ("" when the scan did not).
    std::string PutAndScanFirst(const std::string &name)
    {
        const std::string folder = At(kFirst, name), from = source;
        const std::string seen = On(kFirst, [&] { return station_scans::PutImagesAndScan(from, folder); });
        const std::string named = station_scans::OneSaverOfWhole(seen, {wholeLine});
        EXPECT_NE(named, "") << "the first scan of the study put on the share: " << seen
                             << "\nthe folder then held: " << station_scans::NamesIn(Served(name));
        return named;
    }

    std::vector<Client> clients;
    std::unique_ptr<station_pair::StationPair> stations;
    int roundCount = 2;
    std::string source, saver, saverName, wholeLine;
    const char *saved = nullptr;
};

// The file steps this process took on work files, each with its moment (ms
// since the recording began), once RecordStepsOnWork has been called.
// (Steps come from the writer's threads too: the lease's renewals.)
std::mutex g_stepsLock;

std::vector<std::string> &StepsOnWork()
{
    static std::vector<std::string> steps;
    return steps;
}

void RecordStepsOnWork()
{
    const auto start = std::chrono::steady_clock::now();
    fileio::testing::RunBeforeEachStep([start](const char *kind, const char *path, const char *to) {
        const std::string name = path ? fs::path(path).filename().string() : "";
        if (!fileio::IsWritersWorkFile(name))
            return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const std::lock_guard<std::mutex> hold(g_stepsLock);
        StepsOnWork().push_back(std::to_string(ms.count()) + " ms: " + kind + " " + name + (to ? std::string(" -> ") + to : ""));
    });
}

// The hidden names of the host's work in the served folders, each with its
// folder's name.
std::vector<std::string> WorkLeftIn(const std::vector<std::string> &served, const std::string &host)
{
    std::vector<std::string> left;
    for (const std::string &folder : served)
        for (const std::string &name : HiddenIn(folder, host))
            left.push_back(fs::path(folder).filename().string() + "/" + name);
    return left;
}

// What a station's copy or move answered ("copied", "moved", or "failed: "
// and the reason), then what of its own it left in the served folders (as
// "left: " and names, none when nothing), with the removals that failed and
// its steps on those names.  A file the writer removed while another
// station read it stays on the server until that station lets go (SMB's
// delete on close: the removal answered success): a name gone within 10 s
// of the answer was such a removal, noted as pending, not left.
std::string Answered(const std::string &verb, const std::string &failure, const std::vector<std::string> &served,
                     const std::string &host)
{
    const auto answered = std::chrono::steady_clock::now();
    std::vector<std::string> left = WorkLeftIn(served, host);
    const bool pending = !left.empty();
    while (!left.empty() && std::chrono::steady_clock::now() - answered < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        left = WorkLeftIn(served, host);
    }
    if (pending && left.empty())
        std::printf("[ NOTE     ] a removal pending on the server while another station read the file: gone %lld ms "
                    "after the answer\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - answered)
                                               .count()));
    std::string why;
    if (!left.empty()) {
        // The removals of its own work that failed (unless a scan of the
        // operation's has taken them), and its steps on what was left.
        for (const fileio::LeftWork &work : fileio::TakeLeftWork())
            why += "\nnot removed: " + work.path + " (" + std::strerror(work.error) + ")";
        const std::lock_guard<std::mutex> hold(g_stepsLock);
        for (const std::string &step : StepsOnWork())
            for (const std::string &name : left)
                if (step.find(fs::path(name).filename().string()) != std::string::npos)
                    why += "\n" + step;
    }
    return (failure.empty() ? verb : "failed: " + failure) + (left.empty() ? "" : "\nleft: " + Joined(left)) + why;
}

}  // namespace

// A folder of eight studies without savers (put there whole before, as a
// third computer's copy of loose images); all three stations scan it for the
// first time at once, the first station starting and the others as it
// says: each scan lists every study whole or not at all, the folder ends
// with one saver per study and nothing hidden of the scans', and a new
// process of each station lists every study once.
TEST_F(ThreeStations, FirstScansByAllThreeAtOnceLeaveOneSaverPerStudyListedOnceByEach)
{
    constexpr int kStudies = 8;
    int good = 0;
    for (int round = 0; round < roundCount; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = Folder("first" + std::to_string(round));
        // The same studies on the local disk tell how a scan lists each whole.
        const std::string local = stations->Local("first" + std::to_string(round));
        for (int s = 0; s < kStudies; ++s)
            for (int i = 0; i < 2; ++i) {
                const std::string image = "st" + std::to_string(s) + "i" + std::to_string(i);
                for (const std::string &into : {Served(name), local})
                    CCompanionTestStdy::WriteFiles(into + "/" + image + ".cth", image + ".raw",
                                                   "Patient " + std::to_string(s), "ID-" + std::to_string(s), "Rest",
                                                   1, 1, std::string(32, static_cast<char>('a' + i)), 4, 4);
            }
        const std::string expected = study_walk::ListedLines(local);
        const std::vector<std::string> lines = study_walk::Listed(local, true);
        const std::set<std::string> whole(lines.begin(), lines.end());
        ASSERT_EQ(whole.size(), static_cast<std::size_t>(kStudies)) << expected;
        Pipe go;
        std::vector<std::unique_ptr<StationRun>> runs;
        for (int s = 0; s < kStations; ++s) {
            const std::string folder = At(s, name);
            runs.push_back(Start(s, [&go, s, folder] {
                if (s == kFirst) {
                    go.Tell(kStations - 1);
                } else {
                    go.Close(1);
                    if (!go.Wait())
                        return std::string("no start");
                }
                return ScanText(folder);
            }));
        }
        go.Close(1);
        std::string said;
        for (int s = 0; s < kStations; ++s) {
            const std::string seen = runs[s]->Result();
            EXPECT_EQ(InPart(seen, whole), "") << station_pair::NameOf(clients[s]) << " listed part of a study";
            said += std::string(station_pair::NameOf(clients[s])) + ": " + seen + "\n";
        }
        int savers = 0;
        for (const auto &entry : fs::directory_iterator(Served(name)))
            savers += study_walk::IsSaverName(entry.path().filename().string()) ? 1 : 0;
        const std::vector<std::string> hidden = HiddenIn(Served(name));
        EXPECT_EQ(savers, kStudies) << said;
        EXPECT_EQ(Joined(hidden), "") << "left by the scans";
        // Each station's listing once its client shows the others' savers:
        // the studies once each (the savers' names are the scans' own).
        std::string wrong;
        for (int s = 0; s < kStations; ++s) {
            const std::string folder = At(s, name);
            const bool lags = Lags(s);
            const std::string seen = On(s, [&] {
                return Settled([&] { return study_walk::ListedLines(folder); }, lags, expected);
            });
            if (seen != expected)
                wrong += std::string(station_pair::NameOf(clients[s])) + ": " + seen;
        }
        EXPECT_EQ(wrong, "") << "a new process's listing once the client caught up";
        good += savers == kStudies && hidden.empty() && wrong.empty() ? 1 : 0;
    }
    std::printf("[ NOTE     ] first scans by three at once: one saver per study, listed once by each, in %d of %d "
                "runs\n",
                good, roundCount);
}

// The first station copies the study into F (plainly, then with every file
// step slowed as over a slow link, by turns) while the other two scan F
// without pause until it has answered: no scan lists part of it, the copy
// answers success and has left nothing of its own in F (its journal, which
// the scans were reading, gone too: at once, or as soon as the reading
// station lets go of it, the server holding its removal till then), and
// each station lists the study once, whole, with the copy's saver.
TEST_F(ThreeStations, ACopyWatchedByTwoScanningStationsIsNeverListedInPartAndLeavesNothing)
{
    const std::set<std::string> whole = {wholeLine};
    int clean = 0;
    for (int round = 0; round < roundCount; ++round) {
        const long delay = round % 2 == 1 ? 20000 : 0;
        SCOPED_TRACE("round " + std::to_string(round) + (delay ? ", every step slowed" : ""));
        const std::string name = Folder("watched" + std::to_string(round));
        const std::string into = At(kFirst, name), served = Served(name), from = saver, host = kHosts[kFirst];
        Pipe ended;
        auto copier = Start(kFirst, [&] {
            fileio::testing::SetStepDelay(delay);
            RecordStepsOnWork();
            return Answered("copied", StudyOperationFailure(StudyOperation::Copy, from, into), {served}, host);
        });
        ended.Close(1);
        std::vector<std::unique_ptr<StationRun>> scanners;
        for (const int s : {kMover, kThird}) {
            const std::vector<std::string> folders = {At(s, name)};
            scanners.push_back(Start(s, [&ended, folders, &whole] { return ScansUntil(ended, folders, whole); }));
        }
        const std::string said = copier->Result();
        EXPECT_EQ(said, "copied") << "the copy's answer, and what it left right then";
        clean += said == "copied" ? 1 : 0;
        for (std::size_t i = 0; i < scanners.size(); ++i) {
            const std::string onScanner = scanners[i]->Result();
            const std::size_t cut = onScanner.find('\n');
            EXPECT_EQ(onScanner.substr(cut + 1), "") << "a scan listed part of the study";
            std::printf("[ NOTE     ] %s scanned %s times during the copy\n",
                        station_pair::NameOf(clients[i == 0 ? kMover : kThird]), onScanner.substr(0, cut).c_str());
        }
        EXPECT_EQ(ListedByEach(name, WholeScan({wholeLine}, saverName)), "");
        EXPECT_EQ(Joined(HiddenIn(served)), "");
    }
    std::printf("[ NOTE     ] a copy watched by two stations: answered and left nothing in %d of %d rounds\n", clean,
                roundCount);
}

// The study X is put on the share in F and scanned first by the first
// station (its saver that scan's); then the second station moves X between
// F and G while the first copies another study Y into G, and the third
// scans F and G without pause until both have answered: no scan lists a
// study in part, both answer success, each right then has left nothing of
// its own in F or G, and each station lists X and Y once, whole, where the
// move and copy put them.  Each round moves X on into a fresh folder, where
// Y is copied too.
TEST_F(ThreeStations, AMoveBesideAnotherStationsCopyIsNeverListedInPartAndLeavesNothing)
{
    const std::string other = stations->Local("other");
    const std::string otherSaver = shared_series::MakeSeries(other, "othr", "Other Study", 2);
    const std::vector<std::string> otherLines = study_walk::Listed(other, true);
    ASSERT_EQ(otherLines.size(), 1u);
    const std::set<std::string> whole = {wholeLine, otherLines[0]};
    const std::string f = Folder("F");
    const std::string xSaver = PutAndScanFirst(f);
    ASSERT_FALSE(xSaver.empty());
    const std::string otherName = fs::path(otherSaver).filename().string();
    int clean = 0;
    std::string from = f;  // the folder holding X
    for (int round = 0; round < roundCount; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string g = Folder("G" + std::to_string(round));
        const std::string moved = At(kMover, from) + "/" + xSaver, moveTo = At(kMover, g);
        const std::string copyTo = At(kFirst, g), copied = otherSaver;
        const std::vector<std::string> served = {Served(from), Served(g)};
        Pipe go, ended;
        auto mover = Start(kMover, [&] {
            RecordStepsOnWork();
            go.Wait();
            return Answered("moved", StudyOperationFailure(StudyOperation::Move, moved, moveTo), served, kHosts[kMover]);
        });
        auto copier = Start(kFirst, [&] {
            RecordStepsOnWork();
            go.Wait();
            return Answered("copied", StudyOperationFailure(StudyOperation::Copy, copied, copyTo), served,
                            kHosts[kFirst]);
        });
        ended.Close(1);
        const std::vector<std::string> folders = {At(kThird, from), At(kThird, g)};
        auto scanner = Start(kThird, [&ended, folders, &whole] { return ScansUntil(ended, folders, whole); });
        go.Tell(2);
        const std::string onMover = mover->Result(), onCopier = copier->Result();
        EXPECT_EQ(onMover, "moved") << "the move's answer, and what it left right then";
        EXPECT_EQ(onCopier, "copied") << "the copy's answer, and what it left right then";
        const std::string onScanner = scanner->Result();
        EXPECT_EQ(onScanner.substr(onScanner.find('\n') + 1), "") << "a scan listed part of a study";
        std::printf("[ NOTE     ] %s scanned %s times during the move and copy\n", station_pair::NameOf(clients[kThird]),
                    onScanner.substr(0, onScanner.find('\n')).c_str());
        clean += onMover == "moved" && onCopier == "copied" ? 1 : 0;
        // G holds both, each with its saver; the folder X left holds Y of
        // the round before, if any.
        std::vector<std::string> both = {wholeLine, otherLines[0]};
        std::sort(both.begin(), both.end());
        const std::set<std::string> savers = {xSaver, otherName};
        std::string inG;
        for (const std::string &line : both)
            inG += line + "\n";
        inG += "savers";
        for (const std::string &name : savers)
            inG += " " + name;
        const std::string left = round == 0 ? "none\nsavers" : otherLines[0] + "\nsavers " + otherName;
        EXPECT_EQ(ListedByEach(g, inG), "") << g;
        EXPECT_EQ(ListedByEach(from, left), "") << from;
        for (const std::string &folder : served)
            EXPECT_EQ(Joined(HiddenIn(folder)), "") << folder;
        if (onMover != "moved")
            break;
        from = g;
    }
    std::printf("[ NOTE     ] a move beside a copy: both answered and left nothing in %d of %d rounds\n", clean,
                roundCount);
}

// The first and second stations copy the study into F at the same moment
// while the third scans F without pause until both have answered: each copy
// answers success or "File exists", at least one success; no scan lists part
// of it; each copy right after its answer has left nothing of its own in F
// (the loser's journal too, which the scanning station may be reading), and
// F ends with the study whole and one saver, listed once by each station.
TEST_F(ThreeStations, TwoCopiesOfOneStudyAtOnceBesideAScanAreNeverListedInPartAndLeaveNothing)
{
    const std::set<std::string> whole = {wholeLine};
    int clean = 0, lost = 0;
    for (int round = 0; round < roundCount; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = Folder("both" + std::to_string(round));
        const std::string served = Served(name), from = saver;
        Pipe go, ended;
        std::vector<std::unique_ptr<StationRun>> copiers;
        for (const int s : {kFirst, kMover}) {
            const std::string into = At(s, name), host = kHosts[s];
            copiers.push_back(Start(s, [&go, into, from, served, host] {
                RecordStepsOnWork();
                go.Wait();
                return Answered("copied", StudyOperationFailure(StudyOperation::Copy, from, into), {served}, host);
            }));
        }
        ended.Close(1);
        const std::vector<std::string> folders = {At(kThird, name)};
        auto scanner = Start(kThird, [&ended, folders, &whole] { return ScansUntil(ended, folders, whole); });
        go.Tell(2);
        int copied = 0;
        bool left = false;
        for (std::size_t i = 0; i < copiers.size(); ++i) {
            const std::string said = copiers[i]->Result();
            const std::string answer = said.substr(0, said.find('\n'));
            EXPECT_TRUE(answer == "copied" || answer == "failed: File exists") << said;
            EXPECT_EQ(said.find("\nleft: "), std::string::npos)
                << station_pair::NameOf(clients[i]) << "'s copy left, right after its answer: " << said;
            copied += answer == "copied" ? 1 : 0;
            lost += answer == "copied" ? 0 : 1;
            left = left || said.find("\nleft: ") != std::string::npos;
        }
        EXPECT_GE(copied, 1) << "neither copied";
        const std::string onScanner = scanner->Result();
        EXPECT_EQ(onScanner.substr(onScanner.find('\n') + 1), "") << "a scan listed part of the study";
        // (A copy that found the names taken before it began may have gone
        // into a numbered sub-folder: F itself holds the study once.)
        EXPECT_EQ(ListedByEach(name, WholeScan({wholeLine}, saverName)), "");
        const std::vector<std::string> hidden = HiddenIn(served);
        EXPECT_EQ(Joined(hidden), "");
        clean += copied >= 1 && !left && hidden.empty() ? 1 : 0;
    }
    std::printf("[ NOTE     ] two copies at once beside a scan: nothing left in %d of %d rounds (%d copies failed on "
                "a taken name)\n",
                clean, roundCount, lost);
}
