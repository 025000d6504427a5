#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ClaimedNames.h"
#include "FaultWalk.h"
#include "FileSteps.h"
#include "NameLocks.h"
#include "StagedFiles.h"
#include "TestFolder.h"
#include "WriterNames.h"

namespace {

using fileio::testing::FileText;
using fileio::testing::NamesIn;
using fileio::testing::RenameWay;
using fileio::testing::RenameWayScope;
using fileio::testing::TestFolder;
using fileio::testing::WriteText;

// A folder with neither a no-replace rename nor hard links: the name is
// claimed by an exclusive create, then the file is renamed over the claim.
class ClaimedNamesTest : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
    void TearDown() override { fileio::testing::Disarm(); }

    void Prepare()
    {
        folder.Clear();
        WriteText(from, "bytes");
    }

    // The names in the folder that are no writer's work file (nor in one).
    std::set<std::string> FinishedNames()
    {
        std::set<std::string> names;
        for (const std::string &name : NamesIn(folder.Path()))
            if (!fileio::IsWritersWorkFile(name.substr(0, name.find('/'))))
                names.insert(name);
        return names;
    }

    // A dead writer's claim journal of to for the file claiming, written
    // whole, as a writer killed after its claim leaves it.
    std::string DeadClaimJournal(const std::string &claiming)
    {
        const fileio::WorkFileWriter dead{fileio::ThisHost(), fileio::testing::GonePid(), 0};
        const std::string journal = folder / fileio::WorkFileName("to", 0, fileio::kClaimSuffix, dead);
        WriteText(journal, std::string("to") + '\0' + claiming + '\0');
        ::chmod(journal.c_str(), 0600);
        return journal;
    }

    TestFolder folder;
    const std::string from = folder / "from", to = folder / "to";
    const RenameWayScope renames{RenameWay::ClaimAndRename};
};

TEST_F(ClaimedNamesTest, NamesTheFileWholeAndRefusesATakenName)
{
    EXPECT_EQ(fileio::RenameNoReplace(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{"to"});
    EXPECT_EQ(FileText(to), "bytes");

    // Someone else's file there, empty or not, stays as it was.
    for (const std::string theirs : {"", "theirs"}) {
        Prepare();
        WriteText(to, theirs);
        EXPECT_EQ(fileio::RenameNoReplace(from.c_str(), to.c_str()), EEXIST);
        EXPECT_EQ(NamesIn(folder.Path()), (std::set<std::string>{"from", "to"}));
        EXPECT_EQ(FileText(to), theirs);
        EXPECT_EQ(FileText(from), "bytes");
    }
}

// A failure at any step leaves the file under its own name and nothing
// else, or (once renamed) under the final name; only the name's lock's
// removal, the claim's own folder sync and the journal's removal may fail
// after the name is given: the journal then left reads as done, and the
// lock left goes at the next reader.
TEST_F(ClaimedNamesTest, AFailureAtAnyStepLeavesTheFileUnderOneNameWhole)
{
    int err = 0;
    std::string kind;  // of the step that failed
    const long steps = fileio::testing::WalkFailures(
        EIO, [&] { Prepare(); },
        [&] {
            err = fileio::RenameNoReplace(from.c_str(), to.c_str());
            kind = fileio::testing::FiredKind();
        },
        [&](long n, bool fired) {
            SCOPED_TRACE("step " + std::to_string(n) + " " + kind);
            if (err) {
                EXPECT_EQ(err, EIO);
                EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{"from"});
                EXPECT_EQ(FileText(from), "bytes");
                return;
            }
            EXPECT_TRUE(!fired || kind == "sync folder" || kind == "unlink" || kind == "rmdir") << kind;
            EXPECT_EQ(FinishedNames(), std::set<std::string>{"to"});
            EXPECT_EQ(FileText(to), "bytes");
            EXPECT_TRUE(fileio::FilesInFlight(folder.Path()).empty());
            fileio::RecoverFolder(folder.Path());
            for (const std::string &name : NamesIn(folder.Path()))
                EXPECT_FALSE(fileio::IsNameLockName(name.substr(0, name.find('/')))) << name;
        });
    EXPECT_EQ(steps, 12) << "the link tried, the journal's write, sync and folder sync, the name's lock and its "
                            "owner's write, the claim, the rename, the owner's and the lock's removal, the "
                            "folder sync and the journal's removal";
}

// A writer killed at any step: the next reader takes an empty claim away
// again, and the file is under its own name or the final one, whole.
TEST_F(ClaimedNamesTest, AWriterKilledAtAnyStepLeavesNoEmptyFinalNameOnceRecovered)
{
    long claimsLeft = 0;
    fileio::testing::WalkKills(
        [&] { Prepare(); }, [&] { fileio::RenameNoReplace(from.c_str(), to.c_str()); },
        [&](long n, bool killed) {
            SCOPED_TRACE("step " + std::to_string(n));
            struct stat st;
            if (::stat(from.c_str(), &st) == 0 && ::stat(to.c_str(), &st) == 0 && st.st_size == 0)
                ++claimsLeft;
            // Either reader clears it: a study folder's and a records folder's.
            if (n % 2)
                fileio::RecoverFolder(folder.Path());
            else
                fileio::RemoveDeadWritersTemporaries(folder.Path());
            const std::set<std::string> names = NamesIn(folder.Path());
            EXPECT_TRUE(names == std::set<std::string>{"from"} || names == std::set<std::string>{"to"})
                << *names.begin() << " of " << names.size();
            EXPECT_EQ(FileText(names.count("to") ? to : from), "bytes");
            (void)killed;
        });
    EXPECT_GE(claimsLeft, 1) << "a kill between the claim and the rename";
}

// A dead writer's journal takes away only its own empty claim: not a file
// with bytes, not one made before the journal, not one when the file to be
// named is gone (renamed there already), and nothing at all for a journal
// another user could have written, unless that user may remove any file
// of the folder anyway (a folder on exFAT reads as everyone's).
TEST_F(ClaimedNamesTest, ADeadWritersJournalTakesAwayOnlyItsOwnEmptyClaim)
{
    struct Case {
        const char *what;
        std::string text;     // under the final name
        bool olderThanJournal;
        bool fromGone;
        mode_t journalMode, folderMode;
        bool claimGoes;
    };
    const Case cases[] = {
        {"its empty claim", "", false, false, 0600, 0700, true},
        {"a file with bytes", "someone's", false, false, 0600, 0700, false},
        {"an empty file older than the journal", "", true, false, 0600, 0700, false},
        {"the file already renamed there", "", false, true, 0600, 0700, false},
        {"a journal others could write", "", false, false, 0666, 0700, false},
        {"a journal others could write, in a sticky folder", "", false, false, 0666, 01777, false},
        {"a folder where every file reads as everyone's", "", false, false, 0666, 0777, true},
        {"a journal its group could write, in a folder of that group", "", false, false, 0660, 0770, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        // In a writer's order: the journal, then the claim.  The file system
        // stamps both from one clock, so the claim never reads as older,
        // however much time passes between the two steps.
        const std::string journal = DeadClaimJournal(from);
        WriteText(to, c.text);
        if (c.olderThanJournal) {
            // The journal written a minute after the file was made.
            struct stat made;
            ASSERT_EQ(::stat(to.c_str(), &made), 0);
            const struct timespec later[2] = {{0, UTIME_OMIT}, {made.st_ctim.tv_sec + 60, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, journal.c_str(), later, 0), 0);
        }
        if (c.fromGone)
            ::unlink(from.c_str());
        ASSERT_EQ(::chmod(journal.c_str(), c.journalMode), 0);
        ASSERT_EQ(::chmod(folder.Path().c_str(), c.folderMode), 0);
        fileio::RecoverFolder(folder.Path());
        ::chmod(folder.Path().c_str(), 0700);
        const bool trusted = c.journalMode == 0600 || c.folderMode == 0777 ||
                             (c.journalMode == 0660 && c.folderMode == 0770);
        EXPECT_EQ(NamesIn(folder.Path()).count("to") == 0, c.claimGoes);
        EXPECT_EQ(NamesIn(folder.Path()).count(fileio::FileNameOf(journal)) == 0, trusted);
        if (!c.claimGoes) {
            EXPECT_EQ(FileText(to), c.text);
        }
    }
}

// While a live writer holds its claim, readers take the final name for one
// in flight; a journal not written whole claims nothing.
TEST_F(ClaimedNamesTest, ALiveClaimIsInFlight)
{
    const std::string journal = folder / fileio::WorkFileName("to", 0, fileio::kClaimSuffix);
    WriteText(to, "");
    WriteText(journal, std::string("to") + '\0' + from + '\0');
    EXPECT_EQ(fileio::FilesInFlight(folder.Path()), std::set<std::string>{"to"});
    WriteText(journal, std::string("to") + '\0' + from);
    EXPECT_TRUE(fileio::FilesInFlight(folder.Path()).empty());
}

}  // namespace
