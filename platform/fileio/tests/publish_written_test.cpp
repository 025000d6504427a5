/*
 * Checks that a written file takes its final name in an order that survives a power cut, by
 * running the publishing calls on real files in a test folder. Two hooks beneath those calls are
 * shared by the fixture's tests: one records each file step, so that the order can be read
 * afterwards, and the other makes a chosen step fail. Recording has to start after the input files
 * are laid out and stop before the steps are read. The case folding tests at the end use neither
 * hook and compare names and folder entries directly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CaseFolding.h"
#include "FaultWalk.h"
#include "FileSteps.h"
#include "PowerCutOrder.h"
#include "PublishWritten.h"
#include "StepRecording.h"
#include "TestFolder.h"

namespace {

using fileio::testing::FileText;
using fileio::testing::NamesIn;
using fileio::testing::TestFolder;
using fileio::testing::WriteText;

class PublishWrittenTest : public ::testing::Test {
protected:
    // The hooks are global, not members of the fixture, and an ASSERT can leave a test between
    // start and stop (ASetSyncsEachFolderOnce has one there). Without this reset the next test
    // would inherit the recording or a failure still armed.
    void TearDown() override
    {
        fileio::testing::Disarm();
        fileio::testing::StopRecordingSteps();
    }
    // Only the steps of work are read: files made by WriteText before the call are not in the
    // recording, so the reading has seen no sync of them and counts their bytes as unsynced until
    // work syncs them.
    fileio::testing::PowerCutReading Recorded(const std::function<void()> &work)
    {
        fileio::testing::StartRecordingSteps();
        work();
        return fileio::testing::ReadPowerCutOrder(fileio::testing::StopRecordingSteps());
    }
    TestFolder folder;
};

// The reading itself: sound orders pass, and each unsound one is caught.
TEST_F(PublishWrittenTest, TheReadingFindsEveryMomentAPowerCutCouldLoseAFile)
{
    const std::string a = folder / "a", b = folder / "b", old = folder / "old", sub = folder / "sub";
    struct Case {
        const char *what;
        std::function<void()> work;
        // Orders in which a cut loses data, counted apart from names whose folder was not synced
        // by the end. The last case tells the two apart: its folder sync secures the name, but the
        // rename came before the appended bytes were synced, giving 1 and 0.
        std::size_t hazards;
        std::size_t unsynced;
    };
    const Case cases[] = {
        {"one file published", [&] { EXPECT_EQ(fileio::PublishWrittenFile(a, b), 0); }, 0, 0},
        {"a set placed, its folder synced once, then the old file removed",
         [&] {
             fileio::PublishedFolders set;
             EXPECT_EQ(set.Place(a, b), 0);
             EXPECT_EQ(set.SyncAll(), 0);
             EXPECT_EQ(fileio::RemoveReplacedFile(b, old), 0);
         },
         0, 0},
        {"a rename of bytes never synced", [&] { EXPECT_EQ(fileio::Rename(a.c_str(), b.c_str()), 0); }, 1, 1},
        {"a removal before the folder sync",
         [&] {
             // Placing renames without syncing the folder. If the old file is removed now, a cut
             // may keep the removal and lose the new name, so neither would be found under its
             // final name.
             EXPECT_EQ(fileio::PlaceWrittenFile(a, b, fileio::Placement::Replace), 0);
             EXPECT_EQ(fileio::Unlink(old.c_str()), 0);
         },
         1, 1},
        {"the sync of another folder does not count",
         [&] {
             EXPECT_EQ(fileio::PlaceWrittenFile(a, b, fileio::Placement::Replace), 0);
             EXPECT_EQ(fileio::SyncFolder(sub), 0);
             EXPECT_EQ(fileio::Unlink(old.c_str()), 0);
         },
         1, 1},
        {"a write after the sync undoes it",
         [&] {
             EXPECT_EQ(fileio::SyncFile(a), 0);
             // The descriptor is opened after the sync, so the four appended bytes are not covered
             // by it and the following rename names a file that is partly unsynced.
             const int fd = ::open(a.c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(fileio::WriteAll(fd, "more", 4), 0);
             ::close(fd);
             EXPECT_EQ(fileio::Rename(a.c_str(), b.c_str()), 0);
             EXPECT_EQ(fileio::SyncFolder(folder.Path()), 0);
         },
         1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder.Clear();
        ::mkdir(sub.c_str(), 0700);
        WriteText(a, "new");
        WriteText(old, "old");
        const auto reading = Recorded(c.work);
        EXPECT_EQ(reading.hazards.size(), c.hazards);
        EXPECT_EQ(reading.unsyncedNames.size(), c.unsynced);
        // Each case renames a to b once; removals do not count as names given.
        EXPECT_EQ(reading.namesGiven, 1);
    }
}

// A failure at any step is reported; before the rename the new file stays
// under its work name and the old one is whole, after it the new one is in
// place.  A removal whose folder sync fails keeps the old file.
TEST_F(PublishWrittenTest, EachFailingStepIsReportedAndKeepsTheOldFileOrTheNew)
{
    const std::string written = folder / "written", final = folder / "final", old = folder / "old";
    for (fileio::Placement placement : {fileio::Placement::Replace, fileio::Placement::NoReplace}) {
        const bool replace = placement == fileio::Placement::Replace;
        std::string kind;  // of the step that failed
        const long steps = fileio::testing::WalkFailures(
            EIO,
            [&] {
                folder.Clear();
                WriteText(written, "new");
                // Only Replace may find the final name taken. Under NoReplace an existing file
                // would give EEXIST and hide the EIO being tested.
                if (replace)
                    WriteText(final, "old");
            },
            [&] {
                const int err = fileio::PublishWrittenFile(written, final, placement);
                EXPECT_EQ(err, fileio::testing::Fired() ? EIO : 0);
                kind = fileio::testing::FiredKind();
            },
            [&](long, bool fired) {
                // The folder sync follows the rename, so its failure is reported although the new
                // file already has its name. A caller that gets EIO therefore cannot conclude that
                // the old file is still there. The run in which nothing fails ends in the same
                // state.
                if (fired && kind != "sync folder") {
                    EXPECT_EQ(FileText(written), "new") << kind;
                    EXPECT_EQ(FileText(final), replace ? "old" : "") << kind;
                } else {
                    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{"final"});
                    EXPECT_EQ(FileText(final), "new");
                }
            });
        EXPECT_EQ(steps, 3) << "a sync, a rename and a folder sync";
    }
    folder.Clear();
    WriteText(written, "new");
    WriteText(final, "taken");
    EXPECT_EQ(fileio::PublishWrittenFile(written, final, fileio::Placement::NoReplace), EEXIST);
    EXPECT_EQ(FileText(final), "taken");

    WriteText(old, "old");
    // The first step of the removal is the sync of the new file's folder, so failing step 1 stops
    // the call before it unlinks anything.
    fileio::testing::ArmFailure(1, EIO);
    EXPECT_EQ(fileio::RemoveReplacedFile(final, old), EIO);
    EXPECT_EQ(fileio::testing::FiredKind(), "sync folder");
    fileio::testing::Disarm();
    EXPECT_EQ(FileText(old), "old");
    EXPECT_EQ(fileio::RemoveReplacedFile(final, old), 0);
    EXPECT_EQ(fileio::RemoveReplacedFile(final, old), 0) << "a file already gone counts as removed";
}

// A set's folders are each synced once, however many files it places.
TEST_F(PublishWrittenTest, ASetSyncsEachFolderOnce)
{
    const std::string other = folder / "other";
    ::mkdir(other.c_str(), 0700);
    std::vector<std::string> finals;
    for (int i = 0; i < 5; ++i) {
        WriteText(folder / ("w" + std::to_string(i)), "x");
        // Files 1 and 3 go to the other folder, 0, 2 and 4 stay in the test folder: five placings,
        // two folders to sync.
        finals.push_back((i % 2 ? other : folder.Path()) + "/f" + std::to_string(i));
    }
    fileio::testing::StartRecordingSteps();
    fileio::PublishedFolders set;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(set.Place(folder / ("w" + std::to_string(i)), finals[static_cast<std::size_t>(i)]), 0);
    EXPECT_EQ(set.SyncAll(), 0);
    const auto steps = fileio::testing::StopRecordingSteps();
    int folderSyncs = 0;
    for (const auto &step : steps)
        folderSyncs += step.kind == "sync folder";
    EXPECT_EQ(folderSyncs, 2);
    const auto reading = fileio::testing::ReadPowerCutOrder(steps);
    EXPECT_TRUE(reading.hazards.empty());
    EXPECT_TRUE(reading.unsyncedNames.empty());
    EXPECT_EQ(reading.namesGiven, 5);
    // Once synced, the folders are no longer pending in the set.
    EXPECT_TRUE(set.Empty());
}

// Many files placed at once are all synced before any takes its name; a
// taken name is refused and leaves that file under its work name.
TEST_F(PublishWrittenTest, PlacingManyAtOnceSyncsThemAllFirst)
{
    std::vector<fileio::Placing> items;
    for (int i = 0; i < 12; ++i) {
        WriteText(folder / ("w" + std::to_string(i)), std::to_string(i));
        items.push_back({folder / ("w" + std::to_string(i)), folder / ("f" + std::to_string(i))});
    }
    // Written before recording starts, so the only syncs counted are those of the placed files.
    WriteText(folder / "f5", "taken");
    fileio::testing::StartRecordingSteps();
    fileio::PublishedFolders set;
    // The outcome of each file is written into its item. SyncAll still returns 0 below although
    // item 5 was refused, so a caller has to look at the items as well.
    set.PlaceAll(items, fileio::Placement::NoReplace);
    EXPECT_EQ(set.SyncAll(), 0);
    const auto steps = fileio::testing::StopRecordingSteps();
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i].error, i == 5 ? EEXIST : 0) << i;
    // The step count serves as "no rename seen yet". With twelve files the syncs fill indexes 0 to
    // 11, which puts the first rename at 12.
    std::size_t firstRename = steps.size(), syncs = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].kind == "rename" && firstRename == steps.size())
            firstRename = i;
        syncs += steps[i].kind == "sync";
    }
    EXPECT_EQ(syncs, 12u);
    EXPECT_EQ(firstRename, 12u) << "every file synced before the first name";
    EXPECT_TRUE(fileio::testing::ReadPowerCutOrder(steps).hazards.empty());
    EXPECT_EQ(FileText(folder / "f5"), "taken");
    EXPECT_EQ(FileText(folder / "w5"), "5");
    // The refusal of item 5 does not stop the items after it.
    EXPECT_EQ(FileText(folder / "f11"), "11");
}

// Names a folder that ignores letter case takes for one: letters beyond
// ASCII fold too; bytes that are not UTF-8 only match themselves.
TEST(CaseFolding, NamesThatDifferOnlyInLetterCaseFoldAlike)
{
    const struct {
        const char *a, *b;
        bool alike;
    } cases[] = {
        {"Viewer.userbutton", "viewer.USERBUTTON", true},
        {"Disk_A_00.loc", "disk_a_00.loc", true},
        {"\xC3\x84rzte", "\xC3\xA4RZTE", true},                      // Ärzte, äRZTE
        {"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1",  // Ωμέγα
         "\xCE\xA9\xCE\x9C\xCE\x88\xCE\x93\xCE\x91", true},  // ΩΜΈΓΑ
        {"Disk_A_00.loc", "Disk_A_01.loc", false},
        {"ab", "a", false},
        {"a", "ab", false},
        {"\xC3", "\xC3", true},  // a cut character, as it is
        {"\xC3", "\xE3", false},
        {"\xC3\x84", "\xC3", false},
    };
    for (const auto &c : cases) {
        // Asked both ways round, since a comparison that stops at the end of one name could take
        // "a" for "ab" in one order only. The bytes C3 and E3 differ by 0x20, as ASCII letter
        // cases do, so folding byte by byte would wrongly match them.
        EXPECT_EQ(fileio::FoldAlike(c.a, c.b), c.alike) << c.a << " / " << c.b;
        EXPECT_EQ(fileio::FoldAlike(c.b, c.a), c.alike) << c.b << " / " << c.a;
    }
}

// On a folder that tells letter case apart: a hard link is the same file
// but another entry (a moved file's source goes); names of other case are
// two files.
TEST(CaseFolding, ANameIsOneEntryOnlyWithItselfOnAFolderThatTellsCaseApart)
{
    TestFolder folder;
    WriteText(folder / "Viewer.x", "one");
    // This needs a test folder that tells case apart; elsewhere this write would land in the first
    // file and the cases below would not hold.
    WriteText(folder / "viewer.x", "two");
    ASSERT_EQ(::link((folder / "Viewer.x").c_str(), (folder / "linked.x").c_str()), 0);
    const struct {
        std::string a, b;
        // Two hard links share a file but are separate entries, and removing one leaves the other.
        // Code that asked only for the same file would mistake a link for the name itself.
        bool sameFile, sameEntry;
    } cases[] = {
        {folder / "Viewer.x", folder / "Viewer.x", true, true},
        {folder / "Viewer.x", folder / "viewer.x", false, false},
        {folder / "Viewer.x", folder / "linked.x", true, false},
        {folder / "Viewer.x", folder / "VIEWER.x", false, false},  // not there
    };
    for (const auto &c : cases) {
        // A name that does not exist gives false for both questions, even where it differs from an
        // existing one only in case.
        EXPECT_EQ(fileio::SameFile(c.a, c.b), c.sameFile) << c.a << " / " << c.b;
        EXPECT_EQ(fileio::SameEntry(c.a, c.b), c.sameEntry) << c.a << " / " << c.b;
    }
}

}  // namespace
