// Two workstations on one Windows share (Samba through smbnetfs,
// support/SmbShare.h), each mounting it with a client of its own at the
// kernel's default cache times, so that nothing is shared between them but
// the server: station A, this process and its writers; station B, processes
// in their own host-name and process-id namespaces (their process ids mean
// nothing to A), scanning through their own mount at another path, or at
// A's path (a mount namespace of their own).  A's writer is held before each
// of its file steps (decided by reading, not timing); B's scans then list
// A's study whole or not at all, never delete A's saver nor write one of
// their own for part of it, and a move A's host was killed in is settled by
// B once its lease has run out.  B also scans without pause while A's copy
// runs free, and a scan's saver naming a copy's images yields to the
// copy's.  Root only; skipped elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CompanionTestStdy.h"
#include "FileSteps.h"
#include "StagedFiles.h"
#include "HeldWriter.h"
#include "StudyFactory.h"
#include "TestFolder.h"
#include "WriterNames.h"
#include "support/SharedFolderSeries.h"
#include "support/SlowedCopy.h"
#include "support/SmbShare.h"
#include "support/StationB.h"
#include "support/StationPair.h"
#include "support/StationScans.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"

namespace fs = std::filesystem;
using fileio::testing::HeldWriter;
using station_b::OnStationB;
using station_scans::FirstScanner;
using station_scans::ScanText;
using station_scans::Settled;
using station_scans::WholeScan;
using study_walk::Listed;

namespace {

constexpr int kImages = 6;

// The clients of the two stations QTX_TEST_STATION_CLIENTS asks for, A's
// then B's ("gvfs+kio-fuse"), for the pairings run by hand
// (scripts/two_station_pairings.sh): their text, "" when none is asked
// (both through smbnetfs, as the default run has them), "?" when the text
// names no two clients.
std::string AskedPairing(station_pair::Client *a, station_pair::Client *b)
{
    const char *asked = std::getenv("QTX_TEST_STATION_CLIENTS");
    if (!asked || !*asked)
        return "";
    std::vector<station_pair::Client> clients;
    if (!station_pair::ClientsNamed(asked, &clients) || clients.size() != 2)
        return "?";
    *a = clients[0];
    *b = clients[1];
    return asked;
}

// The share with a second station's mount, a study of kImages images on
// the local disk to copy or move there.
class TwoStations : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        station_pair::Client a, b;
        const std::string asked = AskedPairing(&a, &b);
        ASSERT_NE(asked, "?") << "QTX_TEST_STATION_CLIENTS names no two clients";
        if (asked.empty()) {
            smb = std::make_unique<SmbShare>();
            if (!smb->Mounted())
                GTEST_SKIP() << "two stations on the Samba share not checked: " << smb->WhyNot();
            aShare = smb->Folder();
            bShare = smb->AddStation();
            ASSERT_FALSE(bShare.empty()) << smb->WhyNot();
        } else {
            pair = std::make_unique<station_pair::StationPair>(a, b);
            if (!pair->Ready())
                GTEST_SKIP() << "two stations through " << asked << " not checked: " << pair->WhyNot();
            aShare = pair->A();
            bShare = pair->B();
            aLags = a == station_pair::Client::KioFuse;
            bLags = b == station_pair::Client::KioFuse;
            std::printf("[ NOTE     ] station A through %s, station B through %s\n", station_pair::NameOf(a),
                        station_pair::NameOf(b));
        }
        source = Local("study");
        saver = shared_series::MakeSeries(source, "expc", "Two Stations", kImages);
        saverName = fs::path(saver).filename().string();
        whole = Listed(source, true);
        ASSERT_EQ(whole.size(), 1u);
    }
    void TearDown() override { SetStudyClassName(STUDY_TYPE_IFILE, saved); }

    // A fresh folder of the share, as A sees it.
    std::string Folder(const std::string &name)
    {
        const std::string path = aShare + "/" + name;
        fs::remove_all(path);
        fs::create_directories(path);
        return path;
    }
    std::string AsB(const std::string &aPath, bool atAPath) const
    {
        return atAPath ? aPath : bShare + aPath.substr(aShare.size());
    }
    // Station B's scan of folder (A's path of it).
    std::string ScanOnB(const std::string &aPath, bool atAPath)
    {
        const std::string folder = AsB(aPath, atAPath);
        return OnStationB([folder] { return ScanText(folder); }, bShare, atAPath ? aShare : "");
    }

    // A folder of the local disk beside the share.
    std::string Local(const std::string &name) const { return smb ? smb->Local(name) : pair->Local(name); }
    // The study put into folder f (A's path) of the share: by A's copy with
    // its saver, or, where QTX_TEST_FIRST_SCANNER names a station, its
    // images alone through that station's mount (as its file manager puts
    // them) and that station's first scan by a new process, which lists it
    // whole with one saver.  The saver's name ("" when there is none).
    std::string PutOnShare(const std::string &f)
    {
        const char first = FirstScanner();
        if (!first)
            return RunStudyOperation(StudyOperation::Copy, saver, f) ? saverName : "";
        const std::string into = first == 'A' ? f : AsB(f, false), from = source;
        auto put = [into, from] { return station_scans::PutImagesAndScan(from, into); };
        const std::string seen = first == 'A' ? station_b::OnStationA(put).Result() : OnStationB(put);
        const std::string named = station_scans::OneSaverOfWhole(seen, whole);
        EXPECT_NE(named, "") << "station " << first << "'s first scan of the study put on the share: " << seen
                             << "\nthe folder then held: " << station_scans::NamesIn(f);
        return named;
    }

    // Both stations through smbnetfs, or through the pair of clients asked.
    std::unique_ptr<SmbShare> smb;
    std::unique_ptr<station_pair::StationPair> pair;
    std::string aShare, bShare, source, saver, saverName;
    bool aLags = false, bLags = false;  // the station's client lists late (kio-fuse)
    std::vector<std::string> whole;
    const char *saved = nullptr;
};

}  // namespace

// A copies the study into F, held before each of its steps that names,
// claims or removes a file (the others change nothing B can see); at each,
// B scans F through its own mount: never a part of the study, never a second
// saver, never A's saver deleted.  Right after A's second name is given, B
// scans twice more and copies another study into F beside A's.  Once A goes
// on, both studies end whole, one saver each, and both stations list them
// alike.  B's mount at another path, then at A's.
TEST_F(TwoStations, ACopyHeldAtEachStepIsListedByTheOtherStationWholeOrNotAtAll)
{
    const std::string otherSource = Local("other");
    const std::string otherSaver = shared_series::MakeSeries(otherSource, "othr", "Other Study", 2);
    const std::vector<std::string> otherWhole = Listed(otherSource, true);
    ASSERT_EQ(otherWhole.size(), 1u);
    const std::string otherName = fs::path(otherSaver).filename().string();
    for (const bool atAPath : {false, true}) {
        SCOPED_TRACE(atAPath ? "B's mount at A's path" : "B's mount at its own path");
        const std::string f = Folder("F");
        HeldWriter writer([&] { return RunStudyOperation(StudyOperation::Copy, saver, f) ? 0 : 1; });
        long scans = 0;
        int named = 0;
        bool otherIn = false;
        // What B may see: A's study not at all (its saver's name perhaps
        // claimed), or whole; B's own study whole once it is copied.
        auto expected = [&](const std::vector<std::string> &aLines, const std::string &aSaver) {
            std::vector<std::string> lines = aLines;
            std::set<std::string> savers;
            if (!aSaver.empty())
                savers.insert(aSaver);
            if (otherIn) {
                lines.insert(lines.end(), otherWhole.begin(), otherWhole.end());
                savers.insert(otherName);
            }
            std::sort(lines.begin(), lines.end());
            std::string text;
            for (const std::string &line : lines)
                text += line + "\n";
            text = (text.empty() ? std::string("none\n") : text) + "savers";
            for (const std::string &name : savers)
                text += " " + name;
            return text;
        };
        while (const std::optional<HeldWriter::Step> held = writer.Held()) {
            const HeldWriter::Step step = *held;
            if (step.kind != "write" && step.kind != "sync") {
                SCOPED_TRACE("A held before " + step.kind + " " + step.path + " " + step.to);
                const std::string seen = ScanOnB(f, atAPath);
                bool allowed = seen == expected({}, "") || seen == expected({}, saverName)
                               || seen == expected(whole, saverName);
                // A lagging client may not list B's own copy yet either, and
                // may still show names of the folder F was before: the
                // studies listed are checked, whole or not at all.
                if (!allowed && bLags) {
                    const std::string lines = seen.substr(0, seen.find("savers"));
                    const bool other = otherIn;
                    for (const bool withOther : {false, true}) {
                        otherIn = withOther && other;
                        for (const std::string &could : {expected({}, ""), expected(whole, "")})
                            allowed = allowed || lines == could.substr(0, could.find("savers"));
                    }
                    otherIn = other;
                }
                EXPECT_TRUE(allowed) << seen;
                ++scans;
            }
            writer.Release();
            const bool naming = step.kind == "rename" && fs::path(step.to).parent_path() == fs::path(f)
                                && !fileio::IsWritersWorkFile(fs::path(step.to).filename().string());
            if (naming && ++named == 2 && !atAPath && writer.Held()) {
                SCOPED_TRACE("right after A's second name");
                for (int look = 0; look < 2; ++look)
                    EXPECT_EQ(ScanOnB(f, atAPath), expected({}, "")) << "look " << look;
                const std::string into = AsB(f, atAPath);
                EXPECT_EQ(OnStationB([&] {
                              return RunStudyOperation(StudyOperation::Copy, otherSaver, into) ? "copied" : "failed";
                          }),
                          "copied");
                otherIn = true;
            }
        }
        EXPECT_TRUE(WIFEXITED(writer.Status()) && WEXITSTATUS(writer.Status()) == 0) << writer.Status();
        std::printf("[ NOTE     ] %s: B scanned at %ld steps of A's copy\n", atAPath ? "one path" : "two paths",
                    scans);
        // Right after A's last step B's mount may still cache what it saw
        // of A's names a moment before (a claim still empty, a work name
        // still there): B's looks ask the share, and list the study whole.
        EXPECT_EQ(Settled([&] { return ScanOnB(f, atAPath); }, bLags, expected(whole, saverName)),
                  expected(whole, saverName));
        EXPECT_EQ(Settled([&] { return ScanText(f); }, aLags, expected(whole, saverName)), expected(whole, saverName));
    }
}

// A moves the study from F to G and its host is killed right after a step:
// its first source taken, its last, its first destination name, its last
// (and the first destination name again with B's mount at A's path).
// B's scans right after list the study in at most one folder and whole
// there; once the lease has run out (a short one for the test), B's scans
// settle the move and list it whole in exactly one folder; A's scans then
// list it in the same folder, nothing left half-done.
TEST_F(TwoStations, AMoveKilledAtItsStepsIsNeverSeenInPartAndIsSettledByTheOtherStationAfterItsLease)
{
    auto taking = [](const HeldWriter::Step &step) {
        return step.kind == "rename" && step.to.size() > 6 && step.to.compare(step.to.size() - 6, 6, ".taken") == 0;
    };
    std::string g;  // the folder the move goes to
    auto naming = [&g](const HeldWriter::Step &step) {
        return step.kind == "rename" && fs::path(step.to).parent_path() == fs::path(g)
               && !fileio::IsWritersWorkFile(fs::path(step.to).filename().string());
    };
    struct KillPoint {
        const char *what;
        std::function<bool(const HeldWriter::Step &)> kind;
        bool last;     // after the last step of that kind, else the first
        bool atAPath;  // B's mount at A's path
    };
    const KillPoint points[] = {
        {"its first source taken", taking, false, false},
        {"its last source taken", taking, true, false},
        {"its first destination name", naming, false, false},
        {"its last destination name", naming, true, false},
        {"its first destination name, B's mount at A's path", naming, false, true},
    };
    const int files = 2 * kImages + 1;
    int round = 0;
    for (const KillPoint &point : points) {
        SCOPED_TRACE(std::string("A killed right after ") + point.what);
        // Folders of their own each time: one A has just removed and made
        // again may be missing for a moment to B's client, or show its
        // old names.
        const std::string f = Folder("F" + std::to_string(round));
        g = Folder("G" + std::to_string(round++));
        const std::string onShare = PutOnShare(f);
        ASSERT_NE(onShare, "");
        const std::string moved = f + "/" + onShare;
        auto writer = std::make_unique<HeldWriter>(
            [&] { return RunStudyOperation(StudyOperation::Move, moved, g) ? 0 : 1; });
        int seen = 0;
        bool killed = false;
        while (const std::optional<HeldWriter::Step> held = writer->Held()) {
            const bool ofKind = point.kind(*held);
            seen += ofKind ? 1 : 0;
            writer->Release();
            if (ofKind && (!point.last || seen == files)) {
                writer.reset();  // held before its next step: killed there
                killed = true;
                break;
            }
        }
        ASSERT_TRUE(killed) << "the move ended before that step";
        const std::string inF = ScanOnB(f, point.atAPath), inG = ScanOnB(g, point.atAPath);
        const std::string lines = WholeScan(whole, onShare).substr(0, WholeScan(whole, onShare).find("savers"));
        const bool fWhole = inF.rfind(lines, 0) == 0, gWhole = inG.rfind(lines, 0) == 0;
        EXPECT_TRUE(fWhole || inF.rfind("none\n", 0) == 0) << "F at once: " << inF;
        EXPECT_TRUE(gWhole || inG.rfind("none\n", 0) == 0) << "G at once: " << inG;
        EXPECT_FALSE(fWhole && gWhole) << "in both folders";
        // Once the lease has run out, B settles the move.
        const std::string fB = AsB(f, point.atAPath), gB = AsB(g, point.atAPath);
        const std::string inFOnly = "F\n" + WholeScan(whole, onShare) + "\nG\nnone\nsavers";
        const std::string inGOnly = "F\nnone\nsavers\nG\n" + WholeScan(whole, onShare);
        // (Until B's client shows the folder it settled the move from as
        // it is: a lagging one lists the moved saver there a while.)
        const std::string settled = OnStationB([&] {
            ::setenv("QTX_JOURNAL_LEASE_SECONDS", "2", 1);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
            std::string both;
            do {
                both = "F\n" + ScanText(fB) + "\nG\n" + ScanText(gB);
                if (both == inFOnly || both == inGOnly)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            } while (std::chrono::steady_clock::now() < end);
            return both;
        }, bShare, point.atAPath ? aShare : "");
        EXPECT_TRUE(settled == inFOnly || settled == inGOnly) << settled;
        // A's own scans agree, and nothing of the move is left.
        const std::string afterA =
            Settled([&] { return "F\n" + ScanText(f) + "\nG\n" + ScanText(g); }, aLags, settled);
        EXPECT_EQ(afterA, settled);
        // (A lagging client lists the settled move's work names a while.)
        if (aLags)
            smb_share::WaitFor(
                [&] {
                    return study_walk::WorkFilesIn(f).empty() && study_walk::WorkFilesIn(g).empty();
                },
                45);
        for (const std::string &folder : {f, g})
            for (const std::string &path : share_listing::EntriesIn(folder))
                EXPECT_FALSE(fileio::IsWritersWorkFile(share_listing::NameOf(path))) << path;
    }
}

// A station's copy of the study into folder: "copied", or "failed: " and
// the reason it gave; then its scan of folder right after.
std::string CopyThenScan(const std::string &saver, const std::string &folder)
{
    const std::string failure = StudyOperationFailure(StudyOperation::Copy, saver, folder);
    return (failure.empty() ? "copied" : "failed: " + failure) + "\n" + ScanText(folder);
}

// Holds a station's copy where the other's is held too: once before its
// first name is given (both have passed every look at the names), and again
// right before its exclusive create of the first name.  At each it tells the
// other station it is there (writing to tell) and waits until the other is
// too (reading wait), or has ended, or a minute passed.  Through smbnetfs
// two such creates at once both succeed most times (153 of 200 measured);
// here they always do, as the file layer's seam makes them.
void MeetBeforeNaming(int tell, int wait)
{
    // (A station whose copy has ended has closed its end.)
    ::signal(SIGPIPE, SIG_IGN);
    fileio::testing::SetExclusiveCreateShared(true);
    auto meet = [tell, wait] {
        const char here = 'h';
        if (::write(tell, &here, 1) != 1)
            return;
        struct pollfd other {wait, POLLIN, 0};
        while (::poll(&other, 1, 60000) < 0 && errno == EINTR) {
        }
        char there;
        while (::read(wait, &there, 1) < 0 && errno == EINTR) {
        }
    };
    fileio::testing::RunBeforeNaming(meet);
    auto claimed = std::make_shared<bool>(false);
    fileio::testing::RunBeforeEachStep([meet, claimed](const char *kind, const char *, const char *) {
        if (!*claimed && std::string(kind) == "claim") {
            *claimed = true;
            meet();
        }
    });
}

// A and B copy the study into F at the same moment, four rounds: started
// together, and every other round held until both have passed every look
// at the names and are about to give them, and again before the first
// exclusive create, which then lets both through (as smbnetfs mostly does);
// the names' locks keep them apart, and the loser never gets there.  Each copy
// ends well or fails with "File exists" (where both met before naming,
// exactly one ends well), a scan on each station right after its copy lists
// the study whole or not at all, and F ends with the study whole and one
// saver.
TEST_F(TwoStations, TwoCopiesOfOneStudyAtOnceLeaveItWholeWithOneSaver)
{
    const std::string lines = WholeScan(whole, saverName).substr(0, WholeScan(whole, saverName).find("savers"));
    int failed = 0;
    for (int round = 0; round < 4; ++round) {
        const bool meet = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round) + (meet ? ", meeting before naming" : ""));
        // A folder of its own each round: one A has just removed and made
        // again may be missing for a moment to B's client.
        const std::string f = Folder("F" + std::to_string(round));
        int toA[2], toB[2];
        ASSERT_EQ(::pipe2(toA, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(toB, O_CLOEXEC), 0);
        station_b::OnStationA onStationA([&] {
            // A starts as B says it starts (or once B has ended).
            ::close(toA[1]);
            ::close(toB[0]);
            char go;
            while (::read(toA[0], &go, 1) < 0 && errno == EINTR) {
            }
            if (meet)
                MeetBeforeNaming(toB[1], toA[0]);
            return CopyThenScan(saver, f);
        });
        ::close(toA[0]);
        ::close(toB[1]);
        const std::string fB = AsB(f, false);
        // (B never holds A's ends: they are closed here before B starts.)
        const std::string onB = OnStationB([&] {
            const char go = 'g';
            if (::write(toA[1], &go, 1) != 1)
                return std::string("no start");
            if (meet)
                MeetBeforeNaming(toA[1], toB[0]);
            return CopyThenScan(saver, fB);
        });
        ::close(toA[1]);
        ::close(toB[0]);
        const std::string onA = onStationA.Result();
        int copied = 0;
        for (const std::string &seen : {onA, onB}) {
            const std::string ended = seen.substr(0, seen.find('\n'));
            EXPECT_TRUE(ended == "copied" || ended == "failed: File exists") << seen;
            copied += ended == "copied" ? 1 : 0;
            failed += ended == "copied" ? 0 : 1;
            const std::string scan = seen.substr(seen.find('\n') + 1);
            EXPECT_TRUE(scan.rfind(lines, 0) == 0 || scan.rfind("none\n", 0) == 0) << seen;
        }
        EXPECT_GE(copied, 1) << "neither copied";
        if (meet) {
            EXPECT_EQ(copied, 1) << "A: " << onA << "\nB: " << onB;
        }
        EXPECT_EQ(Settled([&] { return ScanText(f); }, aLags, WholeScan(whole, saverName)), WholeScan(whole, saverName));
        // (Seen now and then: the failed copy's journal, whose removal the
        // share refused at that moment, left for a reader to settle once its
        // lease has run out.)
        for (const std::string &left : study_walk::WorkFilesIn(f))
            std::printf("[ NOTE     ] known gap, left after the copies: %s\n", left.c_str());
    }
    // (In rounds not held, a copy that found the names taken before it
    // began went into a numbered sub-folder.)
    std::printf("[ NOTE     ] two copies at once, four rounds: %d failed on a taken name\n", failed);
}

// A copies the study into F while B scans F through its own mount as fast
// as it can, until A's copy has ended (B reads that A ended before its last
// scan): plainly, with every file step of A's slowed as over a slow link,
// and with B's mount at A's path.  Every scan lists the study not at all or
// whole; then B and A each list it once, whole, with A's saver alone, and
// nothing temporary is left.
TEST_F(TwoStations, ScansWhileACopyRunsListTheStudyWholeOrNotAtAll)
{
    struct Case {
        const char *what;
        long stepDelayMicroseconds;
        bool atAPath;
    };
    const Case cases[] = {
        {"plainly", 0, false},
        {"every step of A's slowed", 20000, false},
        {"B's mount at A's path", 0, true},
    };
    const std::string lines = WholeScan(whole, saverName).substr(0, WholeScan(whole, saverName).find("savers"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string f = Folder("F");
        int ended[2];
        ASSERT_EQ(::pipe2(ended, O_CLOEXEC), 0);
        const pid_t a = ::fork();
        if (a == 0) {
            // The pipe's end closes with A: B reads it as A's end.
            ::close(ended[0]);
            fileio::testing::SetStepDelay(c.stepDelayMicroseconds);
            std::string failure = "thrown";
            try {
                failure = StudyOperationFailure(StudyOperation::Copy, saver, f);
            } catch (...) {
            }
            // (Why it failed, for the test's log.)
            if (!failure.empty())
                std::fprintf(stderr, "A's copy failed: %s\n", failure.c_str());
            ::_exit(failure.empty() ? 0 : 1);
        }
        ::close(ended[1]);
        const std::string fB = AsB(f, c.atAPath);
        const std::string onB = OnStationB(
            [&] {
                long scans = 0;
                std::string part;
                for (;;) {
                    struct pollfd end {ended[0], POLLIN, 0};
                    const bool last = ::poll(&end, 1, 0) > 0;
                    const std::string seen = ScanText(fB);
                    ++scans;
                    if (part.empty() && seen.rfind(lines, 0) != 0 && seen.rfind("none\n", 0) != 0)
                        part = seen;
                    if (last)
                        return std::to_string(scans) + "\n" + part + "\n" + seen;
                }
            },
            bShare, c.atAPath ? aShare : "");
        ::close(ended[0]);
        int status = 0;
        while (::waitpid(a, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "A's copy: wait status " << status;
        const std::size_t first = onB.find('\n'), second = onB.find('\n', first + 1);
        ASSERT_NE(second, std::string::npos) << onB;
        EXPECT_EQ(onB.substr(first + 1, second - first - 1), "") << "a scan listed part of the study";
        if (bLags) {
            EXPECT_EQ(Settled([&] { return ScanOnB(f, c.atAPath); }, true, WholeScan(whole, saverName)),
                      WholeScan(whole, saverName))
                << "B, once its client caught up with A's copy";
        } else {
            EXPECT_EQ(onB.substr(second + 1), WholeScan(whole, saverName)) << "B, after A's copy";
        }
        EXPECT_EQ(Settled([&] { return ScanText(f); }, aLags, WholeScan(whole, saverName)), WholeScan(whole, saverName))
            << "A, after its copy";
        EXPECT_EQ(study_walk::WorkFilesIn(f), std::vector<std::string>{});
        std::printf("[ NOTE     ] %s: B scanned %s times during A's copy\n", c.what, onB.substr(0, first).c_str());
    }
}

// A scan that gave a copy's images a saver of its own before the copy's
// saver showed (here the copy's saver stood under a hidden name for that
// scan) names the same images as the copy's: the copy's stays, though the
// scan's comes first by name, and the scan's goes at that station's next
// scan.
TEST_F(TwoStations, AScansSaverOfACopysImagesYieldsToTheCopysSaver)
{
    const std::string f = Folder("F");
    ASSERT_TRUE(RunStudyOperation(StudyOperation::Copy, saver, f));
    const std::string late = "zz-copied.qvm";
    ASSERT_EQ(::rename((f + "/" + saverName).c_str(), (f + "/." + late).c_str()), 0);
    const std::string fB = AsB(f, false);
    const std::string onB = OnStationB([&] {
        const std::string before = ScanText(fB);
        if (::rename((fB + "/." + late).c_str(), (fB + "/" + late).c_str()) != 0)
            return std::string("no rename");
        return before + "\n" + ScanText(fB);
    });
    // (A lagging client lists the folder, never listed by B before, from
    // the server for B's first scan: B judges as any station, ListingLag.h.)
    const std::string lines = WholeScan(whole, saverName).substr(0, WholeScan(whole, saverName).find("savers"));
    const std::string firstSavers = onB.substr(lines.size(), onB.find('\n', lines.size()) - lines.size());
    ASSERT_TRUE(onB.rfind(lines, 0) == 0 && firstSavers.find(" TwoSt") != std::string::npos)
        << "B's first scan gives the images a saver: " << onB;
    EXPECT_EQ(onB.substr(onB.find('\n', lines.size()) + 1), WholeScan(whole, late)) << onB;
    EXPECT_EQ(Settled([&] { return ScanText(f); }, aLags, WholeScan(whole, late)), WholeScan(whole, late));
}

// B reads a file of the study through its mount (as its scans do) just as
// A's move takes that file from its place: the share refuses the rename
// while B holds the file open (EBUSY).  A tries again; once B has let go
// (decided by A's next try, held before it), the move ends well, the study
// whole in G alone.  Through kio-fuse A's refused rename answers EIO.  A
// station B through kio-fuse cannot hold the file: kio-fuse reads the whole
// file into a copy of its own at the open and keeps no handle on the share.
TEST_F(TwoStations, AMoveTakesAFileTheOtherStationReadsOnceItLetsGo)
{
    if (bLags)
        GTEST_SKIP() << "kio-fuse reads a copy of the file: the share never holds it open for B";
    const std::string f = Folder("F"), g = Folder("G");
    const std::string onShare = PutOnShare(f);
    ASSERT_NE(onShare, "");
    HeldWriter writer([&] { return RunStudyOperation(StudyOperation::Move, f + "/" + onShare, g) ? 0 : 1; });
    auto taking = [](const HeldWriter::Step &step) {
        return step.kind == "rename" && fileio::IsWritersWorkFile(fs::path(step.to).filename().string())
               && step.to.size() > 6 && step.to.compare(step.to.size() - 6, 6, ".taken") == 0;
    };
    int read = -1;
    std::string readPath;
    while (const std::optional<HeldWriter::Step> held = writer.Held()) {
        const bool take = taking(*held);
        if (take && read < 0) {
            readPath = held->path;
            read = ::open(AsB(readPath, false).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(read, 0) << AsB(readPath, false);
        } else if (take && read >= 0 && held->path == readPath) {
            // A tries again: its first try met B's open file.
            ::close(read);
            read = -2;
        }
        writer.Release();
    }
    if (read >= 0)
        ::close(read);
    EXPECT_EQ(read, -2) << "A did not try again to take " << readPath;
    EXPECT_TRUE(WIFEXITED(writer.Status()) && WEXITSTATUS(writer.Status()) == 0) << writer.Status();
    EXPECT_EQ(ScanText(f), "none\nsavers");
    EXPECT_EQ(ScanText(g), WholeScan(whole, onShare));
}

// A's copy names each file over a claim of its name (smbnetfs has no rename
// that refuses to replace); B opens a claim just made, as a scan looking at
// a new name does, and holds it: the share refuses to replace a file another
// computer holds open (EEXIST through smbnetfs).  A tries again; once B has
// let go (decided by A's next try, held before it) the copy ends well and
// the study is whole.  Through a client that renames without replacing
// there is no claim to hold.
TEST_F(TwoStations, ACopyNamesAClaimTheOtherStationReadsOnceItLetsGo)
{
    if (bLags)
        GTEST_SKIP() << "kio-fuse reads a copy of the file: the share never holds it open for B";
    const std::string f = Folder("F");
    HeldWriter writer([&] { return RunStudyOperation(StudyOperation::Copy, saver, f) ? 0 : 1; });
    std::string claimed;
    int read = -1;
    while (const std::optional<HeldWriter::Step> held = writer.Held()) {
        if (held->kind == "claim" && read == -1)
            claimed = held->path;
        else if (held->kind == "rename" && !claimed.empty() && held->to == claimed) {
            if (read == -1) {
                read = ::open(AsB(claimed, false).c_str(), O_RDONLY | O_CLOEXEC);
                EXPECT_GE(read, 0) << AsB(claimed, false);
            } else if (read >= 0) {
                // A tries again: its first try met B's open claim.
                ::close(read);
                read = -2;
            }
        }
        writer.Release();
    }
    if (read >= 0)
        ::close(read);
    if (claimed.empty())
        GTEST_SKIP() << "A's client renames without replacing: no claim to hold";
    EXPECT_EQ(read, -2) << "A did not try again to name " << claimed;
    EXPECT_TRUE(WIFEXITED(writer.Status()) && WEXITSTATUS(writer.Status()) == 0) << writer.Status();
    EXPECT_EQ(Settled([&] { return ScanText(f); }, aLags, WholeScan(whole, saverName)), WholeScan(whole, saverName));
    EXPECT_EQ(study_walk::WorkFilesIn(f), std::vector<std::string>{});
}

// A's copy, each of its names held so that it names for 1.6 leases of a
// short lease (both stations': 6 s), ends whole while B scans every 1.2 s
// through its own client: no scan of B's lists part of it, and both list it
// once, whole, with its one saver, nothing temporary left.  A lagging client
// (kio-fuse lists the lease's new marks up to 30 s late) reads a lease as run
// out only after the lease and its lag, so the short lease holds there too.
TEST_F(TwoStations, ACopyLastingPastTheLeaseEndsWholeWhileTheOtherStationScans)
{
    const double kLease = 6;
    const fileio::testing::LeaseScope lease{kLease};
    const std::string f = Folder("F");
    const std::string expected = WholeScan(whole, saverName);
    const auto nameDelay = std::chrono::milliseconds(static_cast<long>(kLease * 1600 / (2 * kImages + 1)));
    const slowed_copy::Outcome o =
        slowed_copy::WhileScanned(saver, f, AsB(f, false), true, nameDelay, 1200, [&](const std::string &seen) {
            return seen == expected || seen.rfind("none\n", 0) == 0;
        });
    EXPECT_EQ(o.said, "copied");
    EXPECT_GE(o.naming, static_cast<long>(kLease * 1500)) << "A's names took less than 1.5 leases";
    EXPECT_EQ(o.part, "-") << "B listed part of A's study";
    EXPECT_EQ(bLags ? Settled([&] { return ScanOnB(f, false); }, true, expected) : o.last, expected)
        << "B, after A's copy";
    EXPECT_EQ(Settled([&] { return ScanText(f); }, aLags, expected), expected) << "A, after its copy";
    EXPECT_EQ(study_walk::WorkFilesIn(f), std::vector<std::string>{});
    std::printf("[ NOTE     ] A named for %ld ms, B scanned %ld times\n", o.naming, o.scans);
}

// Each station's first scan of a folder of eight studies without savers (put
// there whole before, as a third computer's copy of loose images), the
// first to scan started first and the other by its word: the folder ends with one saver per study and
// nothing hidden of the scans', and each scan lists every study whole (two
// images) or not at all.  Rounds: QTX_TEST_FIRST_SCAN_RUNS, 2 when not given
// (20 in the pairings run by hand).
TEST_F(TwoStations, FirstScansAtOnceLeaveOneSaverPerStudy)
{
    constexpr int kStudies = 8;
    const char *given = std::getenv("QTX_TEST_FIRST_SCAN_RUNS");
    const int rounds = given && std::atoi(given) > 0 ? std::atoi(given) : 2;
    const std::string served = smb ? smb->Served() : pair->Served();
    int good = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "first" + std::to_string(round);
        const std::string f = Folder(name);
        for (int s = 0; s < kStudies; ++s)
            for (int i = 0; i < 2; ++i) {
                const std::string image = "st" + std::to_string(s) + "i" + std::to_string(i);
                CCompanionTestStdy::WriteFiles(served + "/" + name + "/" + image + ".cth", image + ".raw",
                                               "Patient " + std::to_string(s), "ID-" + std::to_string(s), "Rest", 1,
                                               1, std::string(32, static_cast<char>('a' + i)), 4, 4);
            }
        // The first to scan (B, unless QTX_TEST_FIRST_SCANNER names A)
        // starts, and its word starts the other.
        const bool aFirst = FirstScanner() == 'A';
        int go[2];
        ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
        auto begin = [go](bool first) {
            const char word = 'g';
            if (first)
                return ::write(go[1], &word, 1) == 1;
            ::close(go[1]);
            char heard;
            ssize_t n;
            while ((n = ::read(go[0], &heard, 1)) < 0 && errno == EINTR) {
            }
            return n == 1;
        };
        station_b::OnStationA onStationA([&] { return begin(aFirst) ? ScanText(f) : std::string("no start"); });
        const std::string fB = AsB(f, false);
        const std::string onB = OnStationB([&] { return begin(!aFirst) ? ScanText(fB) : std::string("no start"); });
        ::close(go[0]);
        ::close(go[1]);
        const std::string onA = onStationA.Result();
        for (const std::string &seen : {onA, onB}) {
            const std::string lines = seen.substr(0, seen.find("savers"));
            std::size_t at = 0;
            for (std::size_t end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1) {
                const std::string line = lines.substr(at, end - at);
                EXPECT_TRUE(line == "none" || line.find("|2 files") != std::string::npos) << seen;
            }
        }
        int savers = 0;
        bool clean = true;
        for (const auto &entry : fs::directory_iterator(served + "/" + name)) {
            const std::string file = entry.path().filename().string();
            savers += study_walk::IsSaverName(file) ? 1 : 0;
            if (file[0] == '.') {
                ADD_FAILURE() << "left by the scans: " << file;
                clean = false;
            }
        }
        EXPECT_EQ(savers, kStudies) << "A: " << onA << "\nB: " << onB;
        good += savers == kStudies && clean ? 1 : 0;
    }
    std::printf("[ NOTE     ] first scans at once: one saver per study in %d of %d runs\n", good, rounds);
}
