/*
 * Drives the fileio calls with injected errors and killed writers, then checks what the folder
 * holds. A walk takes three callbacks: one lays out the starting files, one runs the call under
 * test, one looks at the result. The step count it returns is checked as well, so a walk that met
 * no steps cannot pass. Other tests arm a single failure by hand and must disarm it before a call
 * that is meant to succeed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FaultWalk.h"
#include "FileSteps.h"
#include "TestFolder.h"

namespace {

using fileio::testing::FileText;
using fileio::testing::NamesIn;
using fileio::testing::TestFolder;

class FileStepsTest : public ::testing::Test {
protected:
    // The armed failure lives outside the fixture, so a test that ends early would otherwise hand
    // it on to the next one.
    void TearDown() override { fileio::testing::Disarm(); }
    TestFolder folder;
};

TEST_F(FileStepsTest, ReplaceKeepsTheOldFileWholeAtEveryFailureAndLeavesNoTemporary)
{
    const std::string path = folder / "record.txt";
    const std::string oldText = "old contents\r\n";
    // Far longer than the 14 old bytes, so a file written only in part matches neither text.
    const std::string newText(200000, 'n');
    for (int error : {ENOSPC, EIO}) {
        // An ASSERT in these callbacks leaves only the callback; the walk itself goes on.
        const long steps = fileio::testing::WalkFailures(
            error, [&] { ASSERT_EQ(fileio::ReplaceFileWith(path, oldText), 0); },
            [&] {
                const int err = fileio::ReplaceFileWith(path, newText);
                // Holds both ways: an injected failure must be reported, and without one there
                // must be no error.
                EXPECT_EQ(err == 0, !fileio::testing::Fired());
                if (fileio::testing::Fired()) {
                    EXPECT_EQ(err, error);
                }
            },
            [&](long, bool fired) {
                EXPECT_EQ(FileText(path), fired ? oldText : newText);
                EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{"record.txt"});
            });
        EXPECT_GE(steps, 3) << "a write, a flush and a rename at least";
    }
}

TEST_F(FileStepsTest, AWriterKilledAtAnyStepLeavesTheOldOrTheNewFile)
{
    const std::string path = folder / "record.txt";
    const long steps = fileio::testing::WalkKills(
        [&] { ASSERT_EQ(fileio::ReplaceFileWith(path, "old"), 0); },
        [&] { fileio::ReplaceFileWith(path, "new"); },
        [&](long, bool killed) {
            const std::string text = FileText(path);
            // Stricter than old or new: a kill comes before its step takes effect, so "new" after
            // a kill would mean that a counted step follows the rename.
            EXPECT_TRUE(text == "old" || (!killed && text == "new")) << text;
            // The dead writer's temporary is cleaned away on the next look.
            fileio::RemoveDeadWritersTemporaries(folder.Path());
            EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{"record.txt"});
        });
    EXPECT_GE(steps, 3);
}

TEST_F(FileStepsTest, EachCallIsOneStepAndTheArmedOneFailsWithTheChosenError)
{
    const std::string a = folder / "a", b = folder / "b", c = folder / "c", d = folder / "d";
    ASSERT_EQ(fileio::ReplaceFileWith(a, "x"), 0);
    struct Case {
        const char *what;
        std::function<int()> call;
    };
    // The order matters, since each case's second, unarmed call sets up the next: the names go
    // from a to a+b, a+c, a+b, a, and at last a+d.
    const Case cases[] = {
        {"link", [&] { return fileio::Link(a.c_str(), b.c_str()); }},
        {"rename", [&] { return fileio::Rename(b.c_str(), c.c_str()); }},
        {"rename no replace", [&] { return fileio::RenameNoReplace(c.c_str(), b.c_str()); }},
        {"unlink", [&] { return fileio::Unlink(b.c_str()); }},
        {"mkdir", [&] { return fileio::MakeDir(d.c_str(), 0700); }},
    };
    for (const Case &step : cases) {
        fileio::testing::ArmFailure(1, EIO);
        EXPECT_EQ(step.call(), EIO) << step.what;
        EXPECT_TRUE(fileio::testing::Fired()) << step.what;
        fileio::testing::Disarm();
        // Success here also shows that the failed call changed nothing: had the link been made,
        // this one would answer EEXIST.
        EXPECT_EQ(step.call(), 0) << step.what;
    }
}

TEST_F(FileStepsTest, LinkAndRenameNoReplaceRefuseAnExistingName)
{
    const std::string a = folder / "a", b = folder / "b";
    ASSERT_EQ(fileio::ReplaceFileWith(a, "a"), 0);
    ASSERT_EQ(fileio::ReplaceFileWith(b, "b"), 0);
    EXPECT_EQ(fileio::Link(a.c_str(), b.c_str()), EEXIST);
    for (const fileio::testing::RenameWay way : fileio::testing::kRenameWays) {
        const fileio::testing::RenameWayScope renames(way);
        EXPECT_EQ(fileio::RenameNoReplace(a.c_str(), b.c_str()), EEXIST) << fileio::testing::RenameKind(way);
    }
    // A refusal must cost neither file its bytes, whichever way the rename was tried.
    EXPECT_EQ(FileText(b), "b");
    EXPECT_EQ(FileText(a), "a");
}

// Without a no-replace rename the name moves in two steps, a link and an
// unlink: a failure of either leaves the file under its old name alone, and
// a kill between them leaves both names on one file (for UndoJournal).
TEST_F(FileStepsTest, TheFallbackLinksThenUnlinksAndNeverReportsTwoNames)
{
    const fileio::testing::RenameWayScope renames(fileio::testing::RenameWay::LinkAndUnlink);
    const std::string from = folder / "from", to = folder / "to";
    struct Case {
        long step;
        const char *kind;
    };
    // Failing step 1 leaves nothing to undo; failing step 2 comes when "to" already exists, so the
    // call has to take that name away again before it returns EIO.
    for (const Case c : {Case{1, "link"}, Case{2, "unlink"}}) {
        SCOPED_TRACE(c.kind);
        folder.Clear();
        ASSERT_EQ(fileio::ReplaceFileWith(from, "bytes"), 0);
        fileio::testing::ArmFailure(c.step, EIO);
        EXPECT_EQ(fileio::RenameNoReplace(from.c_str(), to.c_str()), EIO);
        EXPECT_EQ(fileio::testing::FiredKind(), c.kind);
        fileio::testing::Disarm();
        EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{"from"});
        EXPECT_EQ(FileText(from), "bytes");
    }
    const long steps = fileio::testing::WalkKills(
        [&] {
            // The round before leaves "to" behind, which would make the next rename fail with
            // EEXIST.
            folder.Clear();
            ASSERT_EQ(fileio::ReplaceFileWith(from, "bytes"), 0);
        },
        [&] { fileio::RenameNoReplace(from.c_str(), to.c_str()); },
        [&](long n, bool killed) {
            const std::set<std::string> names = NamesIn(folder.Path());
            if (!killed) {
                EXPECT_EQ(names, std::set<std::string>{"to"});
            } else if (n == 1) {
                // Killed before the link: nothing has moved yet.
                EXPECT_EQ(names, std::set<std::string>{"from"});
            } else {
                EXPECT_EQ(names, (std::set<std::string>{"from", "to"}));
                struct stat a, b;
                ASSERT_EQ(::stat(from.c_str(), &a), 0);
                ASSERT_EQ(::stat(to.c_str(), &b), 0);
                // Equal inodes in one folder mean a second name for the same file, not a copy.
                EXPECT_EQ(a.st_ino, b.st_ino);
            }
        });
    // Exactly two, so there is no further step at which a kill could leave some other state.
    EXPECT_EQ(steps, 2);
}

}  // namespace
