// A set's journals read alike on every computer that shares the folder,
// whatever path each mounts it at: a reader that reaches the folder by
// another path than the writer's sees the same files in flight, settles a
// dead writer's move once its lease has run out, and never takes a name it
// cannot find for a finished one.  The other computer's path is played by
// renaming the folder above the writer's, so that every absolute path the
// writer knew leads nowhere.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "ClaimedNames.h"
#include "DiskAbilities.h"
#include "FileSteps.h"
#include "HeldWriter.h"
#include "JournalLease.h"
#include "JournalText.h"
#include "ScratchFolders.h"
#include "StagedFiles.h"
#include "TestFolder.h"
#include "WriterNames.h"

namespace {

using fileio::testing::FileText;
using fileio::testing::LeaseScope;
using fileio::testing::NamesIn;
using fileio::testing::TestFolder;
using fileio::testing::WriteText;

const std::set<std::string> kStudy = {"a.img", "b.img", "study.qvm"};

// The names in folder a reader takes for finished files: no work file, none
// in flight.
std::set<std::string> Finished(const std::string &folder)
{
    int err = 0;
    const std::set<std::string> inFlight = fileio::FilesInFlight(folder, &err);
    EXPECT_EQ(err, 0) << folder;
    std::set<std::string> names;
    for (const std::string &name : NamesIn(folder)) {
        // (A sub-folder's names, "sub/" and "sub/name": a writer's scratch
        // and what it holds are work too.)
        const std::string bare = name.substr(0, name.find('/'));
        if (!fileio::IsWritersWorkFile(bare) && !inFlight.count(name))
            names.insert(name);
    }
    return names;
}

// names without the lease's own passing work (a renewal's mark, a look
// at the disk's clock), which a live writer makes and removes every few
// moments.
std::set<std::string> Lasting(std::set<std::string> names)
{
    std::erase_if(names, [](const std::string &name) {
        return name.find(".journal~") != std::string::npos || name.find(".clock~") != std::string::npos;
    });
    return names;
}

std::set<std::string> Journals(const std::string &folder)
{
    std::set<std::string> journals;
    for (const std::string &name : NamesIn(folder))
        if (fileio::ParseWorkFileName(name, fileio::kJournalSuffix))
            journals.insert(name);
    return journals;
}

class JournalPathsTest : public ::testing::Test {
protected:
    // The study in <mount>/src, <mount>/dst empty.
    void Prepare()
    {
        root.Clear();
        for (const char *folder : {"A", "A/src", "A/dst"})
            ::mkdir((root / folder).c_str(), 0700);
        for (const std::string &name : kStudy)
            WriteText(root / ("A/src/" + name), name + " bytes");
    }

    // The study moved from src to dst of mount as one set, its sources taken.
    static int Move(const std::string &mount)
    {
        fileio::StagedFiles set;
        for (const std::string &name : kStudy) {
            if (const int err = set.StageLinkOrCopy(mount + "/src/" + name, mount + "/dst/" + name))
                return err;
            set.TakeOnPublish(mount + "/src/" + name);
        }
        return set.Publish();
    }

    TestFolder root;
};

}  // namespace

// Another computer's move killed at each of its steps, read through another
// mount path: each folder shows the study whole or not at all, never in
// both; nothing is settled while the lease runs; once it has run out, a
// reader here settles the move and the study is whole in exactly one folder,
// no journal left.
TEST_F(JournalPathsTest, AMoveKilledAtEachStepIsReadAlikeFromAnotherPathAndSettledOnceItsLeaseRanOut)
{
    bool reached = true;
    long settledInDst = 0, settledInSrc = 0;
    for (long n = 1; reached; ++n) {
        SCOPED_TRACE("killed before its step " + std::to_string(n));
        Prepare();
        auto writer = std::make_unique<fileio::testing::HeldWriter>([this] {
            fileio::testing::SetThisHost("ws-b");
            return Move(root / "A");
        });
        while (writer->Held() && writer->StepsHeld() < n)
            writer->Release();
        reached = writer->Held().has_value();
        writer.reset();  // killed
        ASSERT_EQ(::rename((root / "A").c_str(), (root / "B").c_str()), 0);
        const std::string src = root / "B/src", dst = root / "B/dst";
        auto expectNeverInPart = [&](const char *when) {
            const std::set<std::string> inSrc = Finished(src), inDst = Finished(dst);
            EXPECT_TRUE(inSrc.empty() || inSrc == kStudy) << when << ": src lists " << inSrc.size();
            EXPECT_TRUE(inDst.empty() || inDst == kStudy) << when << ": dst lists " << inDst.size();
            EXPECT_FALSE(!inSrc.empty() && !inDst.empty()) << when << ": listed in both folders";
        };
        expectNeverInPart("at once");
        // Its lease is young: nothing is settled, nothing removed.
        const std::set<std::string> before = NamesIn(root / "B");
        fileio::RecoverFolder(src);
        fileio::RecoverFolder(dst);
        EXPECT_EQ(NamesIn(root / "B"), before);
        {
            const LeaseScope lease(0.2);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while ((!Journals(src).empty() || !Journals(dst).empty()) && std::chrono::steady_clock::now() < end) {
                fileio::RecoverFolder(src);
                fileio::RecoverFolder(dst);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        EXPECT_TRUE(Journals(src).empty() && Journals(dst).empty()) << "not settled within 60 s";
        const std::set<std::string> inSrc = Finished(src), inDst = Finished(dst);
        EXPECT_TRUE((inSrc == kStudy) != (inDst == kStudy)) << inSrc.size() << " in src, " << inDst.size() << " in dst";
        EXPECT_TRUE(inSrc.empty() || inDst.empty());
        for (const std::string &name : kStudy) {
            const std::string where = inDst == kStudy ? dst : src;
            EXPECT_EQ(FileText(where + "/" + name), name + " bytes");
        }
        settledInDst += inDst == kStudy ? 1 : 0;
        settledInSrc += inSrc == kStudy ? 1 : 0;
        ASSERT_EQ(::rename((root / "B").c_str(), (root / "A").c_str()), 0);
    }
    std::printf("[ NOTE     ] the move killed at each of its steps: settled %ld times in dst, %ld in src\n",
                settledInDst, settledInSrc);
    EXPECT_GT(settledInDst, 0);
    EXPECT_GT(settledInSrc, 0);
}

// A name seen under its final name while its work name still answers (a
// look a few seconds stale, as a network disk's cache gives it): the
// journal says whether it stood there before the set, and only a journal of
// the previous kind leaves the reader to guess.  A journal whose writer's
// paths lead nowhere from here still keeps its files in flight.
TEST_F(JournalPathsTest, AFileSeenWithItsWorkNameIsInFlightUnlessTheJournalSaysItStoodBefore)
{
    const fileio::WorkFileWriter other{"ws-b", ::getppid(), 0};
    const std::string dst = root / "dst";
    const std::string final = dst + "/a.img", temp = dst + "/" + fileio::WorkFileName("a.img", 0, ".tmp", other);
    const std::string journal = dst + "/" + fileio::WorkFileName("staged", 0, fileio::kJournalSuffix, other);
    auto oldKind = [](std::initializer_list<std::string> fields) {
        std::string text;
        for (const std::string &field : fields)
            text += field + std::string(1, '\0');
        return text;
    };
    const std::string elsewhere = "/nonexistent-mount/of/another/computer/dst/";
    struct Case {
        const char *what;
        std::string text;
        bool inFlight;
    };
    const Case cases[] = {
        {"a new file", fileio::JournalText(journal, {{final, temp}}), true},
        {"a file it replaces", fileio::JournalText(journal, {{final, temp}}, {final}), false},
        {"the previous kind, guessed from the two files", oldKind({final, temp}), false},
        {"the previous kind, another computer's paths",
         oldKind({elsewhere + "a.img", elsewhere + fileio::FileNameOf(temp)}), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        root.Clear();
        ::mkdir(dst.c_str(), 0700);
        WriteText(final, "the file under its name");
        WriteText(temp, "its work file");
        WriteText(journal, c.text);
        EXPECT_EQ(fileio::FilesInFlight(dst).count("a.img") != 0, c.inFlight);
        // Nothing a reader saw goes while the writer may be alive.
        fileio::RecoverFolder(dst);
        EXPECT_EQ(FileText(final), "the file under its name");
        EXPECT_EQ(FileText(temp), "its work file");
    }
    // Another computer's paths leading nowhere, the set unfinished (a work
    // name still there): its names stay in flight, and not even an old
    // journal of that kind removes a named file (its old work file goes by
    // the rule for every writer's leftovers).
    root.Clear();
    ::mkdir(dst.c_str(), 0700);
    const std::string bTemp = fileio::WorkFileName("b.img", 0, ".tmp", other);
    WriteText(final, "named");
    WriteText(dst + "/" + bTemp, "b");
    WriteText(journal, oldKind({elsewhere + "a.img", elsewhere + fileio::FileNameOf(temp), elsewhere + "b.img",
                                elsewhere + bTemp}));
    EXPECT_EQ(fileio::FilesInFlight(dst), (std::set<std::string>{"a.img", "b.img"}));
    fileio::testing::SetClockAhead(fileio::kForeignWorkFileSeconds + 60);
    fileio::RecoverFolder(dst);
    fileio::testing::SetClockAhead(0);
    EXPECT_EQ(FileText(final), "named");
}

// A writer keeps its journal fresh while it works, however long it is held:
// a reader elsewhere never settles a live writer's set.
TEST_F(JournalPathsTest, AHeldWritersLeaseIsRenewed)
{
    // (Long enough that a loaded machine's stall of the writer's renewals,
    // a second now and then, is not a lost lease.)
    const LeaseScope lease(3);
    Prepare();
    fileio::testing::HeldWriter writer([this] {
        fileio::testing::SetThisHost("ws-b");
        return Move(root / "A");
    });
    // Held once its journals are written: before the first file is taken.
    auto taking = [](const std::string &to) {
        return to.size() > 6 && to.compare(to.size() - 6, 6, fileio::kTakenSuffix) == 0;
    };
    while (writer.Held() && !(writer.Held()->kind == "rename" && taking(writer.Held()->to)))
        writer.Release();
    ASSERT_TRUE(writer.Held().has_value());
    ASSERT_FALSE(Journals(root / "A/dst").empty());
    const std::set<std::string> before = Lasting(NamesIn(root / "A"));
    // Two leases' time, read again and again.
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        fileio::RecoverFolder(root / "A/dst");
        fileio::RecoverFolder(root / "A/src");
    }
    EXPECT_EQ(Lasting(NamesIn(root / "A")), before);
    EXPECT_EQ(writer.Finish(), 0);
    EXPECT_EQ(Finished(root / "A/dst"), kStudy);
    EXPECT_TRUE(Finished(root / "A/src").empty());
}

// A set's claim of a name made before its journal was last renewed (a
// folder without hard links or a no-replace rename: names are claimed, then
// renamed over), its writer on another computer killed right after the
// claim: once the lease has run out a reader here undoes the set, the empty
// claim with it (it was made under the name's lock of that journal, however
// much newer the renewed journal is), and the study is whole in src alone.
TEST_F(JournalPathsTest, AClaimMadeBeforeItsJournalWasRenewedGoesWithItsKilledSet)
{
    const LeaseScope lease(1);
    Prepare();
    auto writer = std::make_unique<fileio::testing::HeldWriter>([this] {
        fileio::testing::SetThisHost("ws-b");
        fileio::testing::SetHardLinksMissing(true);
        fileio::testing::SetNoReplaceRenameMissing(true);
        return Move(root / "A");
    });
    std::string claim;
    while (writer->Held() && claim.empty()) {
        if (writer->Held()->kind == "claim")
            claim = writer->Held()->path;
        writer->Release();
    }
    ASSERT_FALSE(claim.empty()) << "no name claimed";
    ASSERT_TRUE(writer->Held().has_value());
    const std::string dst = root / "A/dst";
    // Held until a renewal has dated the journal a second past the claim.
    struct stat claimed;
    ASSERT_EQ(::lstat(claim.c_str(), &claimed), 0);
    bool renewedSince = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!renewedSince && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const std::string &name : Journals(dst)) {
            struct stat journal;
            renewedSince = renewedSince
                           || (::lstat((dst + "/" + name).c_str(), &journal) == 0
                               && journal.st_mtim.tv_sec > claimed.st_ctim.tv_sec);
        }
    }
    ASSERT_TRUE(renewedSince) << "the journal was not renewed";
    writer.reset();  // killed
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!NamesIn(dst).empty() || !Journals(root / "A/src").empty()) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fileio::RecoverFolder(dst);
        fileio::RecoverFolder(root / "A/src");
    }
    EXPECT_EQ(NamesIn(dst), std::set<std::string>{}) << "the claim stayed";
    EXPECT_EQ(NamesIn(root / "A/src"), kStudy);
}

// A kept journal is renewed and never replaced: where the disk takes a time
// set to now, its own time is set; where it does not, a new mark is made
// beside it every renewal (never more than two at once).  Either way a
// reader elsewhere judges the lease young while it is kept, and the marks
// go with the lease; where no renewal takes, the lease holds for half its
// time and is lost after it, and a journal gone loses it at once.
TEST_F(JournalPathsTest, AJournalIsRenewedInPlaceOrByMarksAndALeaseNotRenewedIsLostAtHalfItsTime)
{
    const LeaseScope lease(3);
    const fileio::WorkFileWriter other{"ws-b", 4242, 0};
    const std::string folder = root / "F";
    const std::string journal = folder + "/" + fileio::WorkFileName("staged", 0, fileio::kJournalSuffix, other);
    auto inode = [&] {
        struct stat st {};
        ::lstat(journal.c_str(), &st);
        return st.st_ino;
    };
    auto modified = [&] {
        struct stat st {};
        ::lstat(journal.c_str(), &st);
        return st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    };
    std::string text;
    for (const bool timeSets : {true, false}) {
        SCOPED_TRACE(timeSets ? "a disk that takes time sets" : "a disk that takes none");
        root.Clear();
        ::mkdir(folder.c_str(), 0700);
        text = fileio::JournalText(journal, {{folder + "/a.img", folder + "/" + fileio::WorkFileName("a.img", 0, ".tmp", other)}});
        WriteText(journal, text);
        // Left alone for the lease first: its writer reads as gone.
        const auto aged = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fileio::IsAbandonedJournal(journal) && std::chrono::steady_clock::now() < aged)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fileio::IsAbandonedJournal(journal));
        const ino_t written = inode();
        fileio::testing::SetTimeSetsRefused(!timeSets);
        {
            fileio::JournalLease kept;
            ASSERT_EQ(kept.Keep(journal, text), 0);
            // The disk probe runs beside the renewals (which make marks
            // until its answer is known): its answer first.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while ((fileio::IsAbandonedJournal(journal) || !fileio::KnownAbilitiesOfDisk(folder).probed)
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Once the journal's time is set, the marks made before go.
            while (timeSets && NamesIn(folder).size() > 1 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // A reader's looks over about twelve renewals (a renewal's look at
            // the disk's clock, a folder gone again at once, is no mark).
            std::size_t most = 0;
            std::string widest;
            for (int look = 0; look < 50; ++look) {
                EXPECT_FALSE(fileio::IsAbandonedJournal(journal)) << "look " << look;
                std::set<std::string> names = NamesIn(folder);
                std::erase_if(names, [](const std::string &name) { return name.find(".clock~") != std::string::npos; });
                if (names.size() > most) {
                    most = names.size();
                    widest.clear();
                    for (const std::string &name : names)
                        widest += name + " ";
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // The journal, and its newest mark with the one before it for
            // a moment.
            EXPECT_GE(most, timeSets ? 1u : 2u);
            EXPECT_LE(most, timeSets ? 1u : 3u) << widest;
            EXPECT_EQ(inode(), written);
            EXPECT_EQ(FileText(journal), text);
            EXPECT_EQ(kept.Holds(), 0);
            kept.DropAll();
            const long long dropped = modified();
            EXPECT_EQ(NamesIn(folder), std::set<std::string>{fileio::FileNameOf(journal)});
            // Three renewals' time: none comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * 3000 / 24));
            EXPECT_EQ(modified(), dropped);
            EXPECT_EQ(NamesIn(folder), std::set<std::string>{fileio::FileNameOf(journal)});
        }
        fileio::testing::SetTimeSetsRefused(false);
        // Renewed by marks alone, the journal reads as its writer's gone
        // once they go.
        if (!timeSets) {
            EXPECT_TRUE(fileio::IsAbandonedJournal(journal));
        }
    }
    {
        fileio::testing::SetRenewalsRefused(true);
        fileio::JournalLease kept;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(kept.Keep(journal, text), 0);
        int holds = 0;
        const auto deadline = start + std::chrono::seconds(30);
        while ((holds = kept.Holds()) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto lost = std::chrono::steady_clock::now() - start;
        fileio::testing::SetRenewalsRefused(false);
        EXPECT_EQ(holds, ENOLCK);
        EXPECT_GE(lost, std::chrono::milliseconds(1500)) << "lost before half the lease";
    }
    {
        fileio::JournalLease kept;
        ASSERT_EQ(kept.Keep(journal, text), 0);
        ASSERT_EQ(::unlink(journal.c_str()), 0);
        int holds = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((holds = kept.Holds()) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(holds, ENOLCK);
        kept.DropAll();
        EXPECT_EQ(NamesIn(folder), std::set<std::string>{}) << "a renewal brought it back";
    }
}

// Another computer's lease work cut short (a renewal's mark named from
// its journal's name, a look at the disk's clock, a disk probe's scratch
// folder) is cleared once it has lain untouched for the lease, while another
// computer's other temporary of the same age stays (the long rule of other
// work files).
TEST_F(JournalPathsTest, AnotherComputersLeaseWorkCutShortIsClearedOnceItsLeaseRanOut)
{
    root.Clear();
    const std::string folder = root / "F";
    ::mkdir(folder.c_str(), 0700);
    const fileio::WorkFileWriter other{"ws-b", 4242, 0};
    const std::string journal = fileio::WorkFileName("staged", 0, fileio::kJournalSuffix, other);
    const std::string renewal = fileio::WorkFileName(journal, 0, ".tmp", other);
    const std::string temporary = fileio::WorkFileName("a.img", 0, ".tmp", other);
    const std::string clock = fileio::WorkFileName("clock", 0, fileio::kScratchSuffix, other);
    // A disk probe killed midway: its scratch folder with its file.
    const std::string probe = fileio::WorkFileName(fileio::kDiskProbeStem, 0, fileio::kScratchSuffix, other);
    WriteText(folder + "/" + renewal, "part");
    WriteText(folder + "/" + temporary, "a");
    ASSERT_EQ(::mkdir((folder + "/" + clock).c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder + "/" + probe).c_str(), 0700), 0);
    WriteText(folder + "/" + probe + "/probe0", "");
    {
        const LeaseScope lease(600);
        fileio::RecoverFolder(folder);
        EXPECT_EQ(NamesIn(folder),
                  (std::set<std::string>{renewal, temporary, clock + "/", probe + "/", probe + "/probe0"}));
    }
    const LeaseScope lease(0.5);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (NamesIn(folder).size() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fileio::RecoverFolder(folder);
    }
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{temporary});
}

// Another computer's claim of a name, its writer killed between the claim
// and the rename: the name counts as in flight and stays while the lease
// runs; once the claim's journal has lain untouched for the lease, a reader
// here undoes the claim (not after the day-long rule of other work files),
// and the file that was to take the name stays.
TEST_F(JournalPathsTest, AnotherComputersDeadClaimIsUndoneOnceItsLeaseRanOut)
{
    root.Clear();
    const std::string folder = root / "F";
    ::mkdir(folder.c_str(), 0700);
    const fileio::WorkFileWriter other{"ws-b", 4242, 0};
    const std::string from = fileio::WorkFileName("a.img", 0, fileio::kTakenSuffix, other);
    const std::string journal = fileio::WorkFileName("a.img", 0, fileio::kClaimSuffix, other);
    WriteText(folder + "/" + from, "a.img bytes");
    WriteText(folder + "/" + journal, std::string("a.img") + '\0' + from + '\0');
    WriteText(folder + "/a.img", "");  // the claim

    {
        const LeaseScope lease(600);
        std::set<std::string> inFlight;
        fileio::AddClaimsInFlight(folder, &inFlight);
        EXPECT_EQ(inFlight, std::set<std::string>{"a.img"});
        EXPECT_EQ(fileio::UndoDeadClaims(folder), 0);
        EXPECT_EQ(NamesIn(folder), (std::set<std::string>{"a.img", from, journal}));
    }
    const LeaseScope lease(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int undone = 0;
    while (undone == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        undone = fileio::UndoDeadClaims(folder);
    }
    EXPECT_EQ(undone, 2) << "the claim and its journal";
    EXPECT_EQ(NamesIn(folder), std::set<std::string>{from});
    EXPECT_EQ(FileText(folder + "/" + from), "a.img bytes");
    std::set<std::string> inFlight;
    fileio::AddClaimsInFlight(folder, &inFlight);
    EXPECT_TRUE(inFlight.empty());
}
