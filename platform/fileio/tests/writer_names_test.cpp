// Work file names and the judgement of their writers, as readers on a
// folder that several computers share must make it.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "FileSteps.h"
#include "TestFolder.h"
#include "WriterNames.h"

namespace {

using fileio::WorkFileWriter;
using fileio::testing::GonePid;
using fileio::testing::NamesIn;
using fileio::testing::TestFolder;
using fileio::testing::WriteText;

// The host name and clock overrides are set through free functions, so they outlast the test
// object. TearDown also runs after an ASSERT has ended a test early, so the next test still starts
// from the real host and time.
class WriterNamesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // An empty name drops the override, so ThisHost() no longer gives the chosen name.
        fileio::testing::SetThisHost("");
        fileio::testing::SetClockAhead(0);
    }
    TestFolder folder;
};

TEST_F(WriterNamesTest, ANameSaysItsWriterAndOnlyTheLibrarysNamesParse)
{
    const std::string host = fileio::ThisHost();
    EXPECT_FALSE(host.empty());
    // A dot separates the fields of a work file name and an underscore makes the host unparsable
    // (see ".a~qtx.bad_host.1.2.3.tmp" below), so a host outside this set would give names their
    // own parser refuses.
    EXPECT_EQ(host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"),
              std::string::npos)
        << host;

    WorkFileWriter writer;
    const std::string name = fileio::WorkFileName("Smith_00.loc", 3, ".tmp");
    ASSERT_TRUE(fileio::ParseWorkFileName(name, ".tmp", &writer)) << name;
    EXPECT_EQ(name[0], '.') << "hidden from listings";
    EXPECT_EQ(writer.host, host);
    EXPECT_EQ(writer.pid, ::getpid());
    // A start of 0 cannot show that a process id was reused: in the table further down, a live id
    // with start 0 counts as a live writer. A real writer must therefore record a start above 0.
    EXPECT_GT(writer.start, 0);
    EXPECT_TRUE(fileio::IsWritersWorkFile(name));
    EXPECT_TRUE(fileio::IsWritersWorkFile(fileio::WorkFileName("staged", 0, ".journal")));
    // The suffix asked for has to match, although IsWritersWorkFile accepts both kinds.
    EXPECT_FALSE(fileio::ParseWorkFileName(name, ".journal"));

    // A long name is cut short, never past the system's limit of 255 bytes,
    // and never inside a character.
    const std::string longStem = std::string(117, 'a') + "\xc3\xa9\xc3\xa9" + std::string(150, 'b');
    const std::string longName = fileio::WorkFileName(longStem, 999, ".journal");
    EXPECT_LE(longName.size(), 255u);
    EXPECT_TRUE(fileio::ParseWorkFileName(longName, ".journal")) << longName;
    // The stem is cut at 120 bytes. Here 117 + 2 + 1 = 120 falls after the first byte of the
    // second two-byte character, so the cut steps back to 119 and keeps one whole character before
    // the marker.
    EXPECT_NE(longName.find("a\xc3\xa9~qtx."), std::string::npos) << longName;
    // Nor is a name that is no UTF-8 cut to nothing.
    const std::string notUtf8 = fileio::WorkFileName(std::string(200, '\xb7'), 0, ".tmp");
    EXPECT_TRUE(fileio::ParseWorkFileName(notUtf8, ".tmp")) << notUtf8;
    // Each of these bytes looks like the middle of a character, so stepping back to a character's
    // start would eat the whole stem. Instead all 120 bytes stay, from position 1, just after the
    // leading dot.
    EXPECT_EQ(notUtf8.find(std::string(120, '\xb7') + "~qtx."), 1u);

    // Users' files that only look like a writer's temporary or journal.
    for (const char *lookAlike :
         {"image.dcm.2024.1.tmp", "worklist.2024.0.tmp", ".staged.2024.0.journal", "study.tmp", "Smith_00.loc",
          ".a~qtx.host.1.2.tmp", ".~qtx.host.1.2.tmp", ".a~qtx.bad_host.1.2.3.tmp", ".a~qtx.host.1.x.3.tmp",
          "a~qtx.host.1.2.3.tmp", ".a~qtx..1.2.3.tmp", ".a~qtx.host.0.2.3.tmp", ".a~qtx.host.4294967297.2.3.tmp"})
        EXPECT_FALSE(fileio::IsWritersWorkFile(lookAlike)) << lookAlike;
}

TEST_F(WriterNamesTest, AnotherHostsNameIsTheTestsToChoose)
{
    fileio::testing::SetThisHost("ws-b");
    WorkFileWriter writer;
    // With no writer given, the name carries the current one, so an override applies to the very
    // next name made.
    ASSERT_TRUE(fileio::ParseWorkFileName(fileio::WorkFileName("x", 0, ".tmp"), ".tmp", &writer));
    EXPECT_EQ(writer.host, "ws-b");
    fileio::testing::SetThisHost("");
    EXPECT_NE(fileio::ThisHost(), "ws-b");
}

// Who may clear a work file: this computer's writers once their process is
// gone (or its id belongs to a later process), another computer's only once
// nobody has touched the file for long; never a live writer's or our own.
TEST_F(WriterNamesTest, AWorkFileIsClearedOnlyWhenItsWriterIsKnownToBeGone)
{
    const std::string here = fileio::ThisHost();
    // The parent serves as a live process that is not this one.
    const long gone = GonePid(), alive = ::getppid();
    const WorkFileWriter self = fileio::ThisWriter();
    struct Case {
        const char *what;
        WorkFileWriter writer;
        bool old;
        bool abandoned;
    };
    // For this host, age changes nothing: the process id and start decide. For another host the id
    // means nothing here, so age alone decides, even when the same number is alive or is our own.
    const Case cases[] = {
        {"this host, process gone", {here, gone, 0}, false, true},
        {"this host, process gone, old", {here, gone, 0}, true, true},
        {"this host, process alive", {here, alive, 0}, false, false},
        {"this host, process alive, old", {here, alive, 0}, true, false},
        {"this host, its id now another process's", {here, alive, 1000}, false, true},
        {"this process", self, false, false},
        {"this process, old", self, true, false},
        {"this process id before a restart", {here, self.pid, self.start - 3600}, false, true},
        {"another host, its process id gone here", {"ws-b", gone, 0}, false, false},
        {"another host, its process id alive here", {"ws-b", alive, 0}, false, false},
        {"another host, this process's id", {"ws-b", self.pid, self.start}, false, false},
        {"another host, old", {"ws-b", gone, 0}, true, true},
        {"another host, old, its process id alive here", {"ws-b", alive, 0}, true, true},
    };
    for (const char *suffix : {".tmp", ".journal"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + suffix);
            const std::string path = folder / fileio::WorkFileName("study.qvm", 0, suffix, c.writer);
            WriteText(path, "x");
            // The file was written just now, so moving the clock 60 seconds past the limit makes
            // it old without touching its times.
            fileio::testing::SetClockAhead(c.old ? fileio::kForeignWorkFileSeconds + 60 : 0);
            EXPECT_EQ(fileio::IsAbandonedWorkFile(path, suffix), c.abandoned);
            fileio::testing::SetClockAhead(c.old ? fileio::kForeignWorkFileSeconds - 600 : 0);
            if (c.old) {
                // At 600 seconds short of the limit, another host's file must be kept again, while
                // a dead local writer's file is still abandoned because its age never counted.
                EXPECT_EQ(fileio::IsAbandonedWorkFile(path, suffix), c.abandoned && c.writer.host == here)
                    << "a little younger than the limit";
            }
            ::unlink(path.c_str());
        }
    }
}

TEST_F(WriterNamesTest, TheFolderSweepRemovesOnlyAbandonedTemporaries)
{
    const std::string here = fileio::ThisHost();
    const long gone = GonePid();
    const std::string deadHere = fileio::WorkFileName("a.dcm", 0, ".tmp", {here, gone, 0});
    const std::string otherHost = fileio::WorkFileName("b.dcm", 0, ".tmp", {"ws-b", gone, 0});
    const std::string mine = fileio::WorkFileName("c.dcm", 0, ".tmp");
    // Its writer is gone too, yet the sweep must leave it: it takes temporaries, not journals.
    const std::string journal = fileio::WorkFileName("staged", 0, ".journal", {here, gone, 0});
    // These hold the dead process id, so a matching number without the marker must not condemn a
    // user's file.
    const std::string lookAlikes[] = {"image.dcm." + std::to_string(gone) + ".1.tmp",
                                      "worklist." + std::to_string(gone) + ".0.tmp", "notes.tmp"};
    for (const std::string &name : {deadHere, otherHost, mine, journal})
        WriteText(folder / name, "x");
    for (const std::string &name : lookAlikes)
        WriteText(folder / name, "a user's file");
    ::mkdir((folder / fileio::WorkFileName("d", 0, ".tmp", {here, gone, 0})).c_str(), 0700);

    // The count of 1 is deadHere alone; the directory bearing a dead writer's temporary name is
    // not counted.
    EXPECT_EQ(fileio::RemoveDeadWritersTemporaries(folder.Path()), 1);
    const auto names = NamesIn(folder.Path());
    EXPECT_EQ(names.count(deadHere), 0u);
    for (const std::string &name : {otherHost, mine, journal})
        EXPECT_EQ(names.count(name), 1u) << name;
    for (const std::string &name : lookAlikes)
        EXPECT_EQ(names.count(name), 1u) << name;

    // Once another computer's file has lain untouched for long, it goes too.
    fileio::testing::SetClockAhead(fileio::kForeignWorkFileSeconds + 60);
    // The moved clock ages every file here, but the count is again 1: our own temporary stays
    // however old it looks, and so does the journal.
    EXPECT_EQ(fileio::RemoveDeadWritersTemporaries(folder.Path()), 1);
    EXPECT_EQ(NamesIn(folder.Path()).count(otherHost), 0u);
}

}  // namespace
