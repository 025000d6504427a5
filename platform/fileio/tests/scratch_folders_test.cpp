// Scratch folders under work names: the next reader of a folder clears a gone
// writer's (this computer's at once, another's after 36 hours untouched),
// removing only what such a writer puts there and never what a link leads to.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileSteps.h"
#include "ScratchFolders.h"
#include "StagedFiles.h"
#include "TestFolder.h"
#include "WriterNames.h"

namespace {

using fileio::WorkFileWriter;
using fileio::testing::GonePid;
using fileio::testing::NamesIn;
using fileio::testing::TestFolder;
using fileio::testing::WriteText;

// A scratch folder name of the given writer in folder.
std::string ScratchOf(const TestFolder &folder, const WorkFileWriter &writer)
{
    // The writer's host and process id go into the name, so the same call names a live, a gone or
    // a foreign writer's folder, depending on the writer passed.
    return folder / fileio::WorkFileName("x.qvz", 0, fileio::kScratchSuffix, writer);
}

// What an unpacking writer leaves in its scratch folder: a link to its
// archive, members, a sub-folder.
void FillLikeAWriter(const std::string &scratch, const TestFolder &outside)
{
    // Both links lead into outside, so a removal that followed either one would show up as a
    // change there.
    ASSERT_EQ(::symlink((outside / "keep.txt").c_str(), (scratch + "/archive.zip").c_str()), 0);
    ASSERT_EQ(::symlink(outside.Path().c_str(), (scratch + "/folder-link").c_str()), 0);
    // With a file in it, this sub-folder cannot go by a plain rmdir: the clearing has to descend
    // into it first.
    ASSERT_EQ(::mkdir((scratch + "/out").c_str(), 0700), 0);
    WriteText(scratch + "/out/a.img", "member");
}

struct ScratchCase {
    const char *what;
    bool foreign;      // written by another computer
    bool liveWriter;   // this process's own
    // How far the clock is moved while the folder is recovered, which makes a folder made just now
    // look that old.
    long clockAhead;   // seconds
    // Gets a scratch path where nothing exists yet, and puts there whatever the case is about.
    std::function<void(const std::string &scratch, const TestFolder &outside)> make;
    bool gone;
};

class ScratchFolders : public ::testing::Test {
protected:
    // The host and the clock offset are set outside the fixture, so they are put back here for the
    // next test, however this one ended.
    void TearDown() override
    {
        fileio::testing::SetThisHost("");
        fileio::testing::SetClockAhead(0);
    }
    TestFolder folder, outside;
};

}  // namespace

TEST_F(ScratchFolders, TheNextReaderClearsAGoneWritersScratchAndNothingElse)
{
    // 24 * 3600 = 86400 seconds, short of the 36 hours (129600) after which a foreign writer
    // counts as gone.
    const long day = 24L * 3600;
    const auto writerLike = [](const std::string &scratch, const TestFolder &outside) {
        ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
        FillLikeAWriter(scratch, outside);
    };
    const ScratchCase cases[] = {
        {"a gone writer of this computer", false, false, 0, writerLike, true},
        {"this process, still writing", false, true, 0, writerLike, false},
        {"another computer's, a day old", true, false, day, writerLike, false},
        {"another computer's, untouched for 36 hours", true, false, fileio::kForeignWorkFileSeconds + 60, writerLike,
         true},
        {"a link to another folder under a scratch name", false, false, 0,
         [](const std::string &scratch, const TestFolder &outside) {
             ASSERT_EQ(::symlink(outside.Path().c_str(), scratch.c_str()), 0);
         },
         false},
        {"a plain file under a scratch name", false, false, 0,
         [](const std::string &scratch, const TestFolder &) { WriteText(scratch, "not a folder"); }, false},
        {"a folder holding what no writer puts there", false, false, 0,
         [](const std::string &scratch, const TestFolder &) {
             ASSERT_EQ(::mkdir(scratch.c_str(), 0700), 0);
             // A pipe is neither a link, a plain file nor a folder, so its presence must keep the
             // scratch folder from being removed.
             ASSERT_EQ(::mkfifo((scratch + "/pipe").c_str(), 0600), 0);
         },
         false},
    };
    for (const ScratchCase &c : cases) {
        SCOPED_TRACE(c.what);
        folder.Clear();
        outside.Clear();
        WriteText(outside / "keep.txt", "outside");
        ASSERT_EQ(::mkdir((outside / "sub").c_str(), 0700), 0);
        WriteText(outside / "sub/inner.txt", "inner");
        WriteText(folder / "study.img", "study");
        // A foreign writer keeps this process's live id and changes only its host, so its two
        // cases show that age decides there, not a process id that happens to run here.
        WorkFileWriter writer = fileio::ThisWriter();
        if (c.foreign)
            writer.host = "elsewhere-0a1b2c3d";
        else if (!c.liveWriter)
            writer.pid = GonePid();
        const std::string scratch = ScratchOf(folder, writer);
        c.make(scratch, outside);
        const auto outsideBefore = NamesIn(outside.Path());

        // Moved only after everything is made, so the files carry the real time and appear
        // clockAhead seconds old to the recovery.
        fileio::testing::SetClockAhead(c.clockAhead);
        fileio::RecoverFolder(folder.Path());
        fileio::testing::SetClockAhead(0);

        struct stat st;
        // lstat looks at the name itself, so a link left under the scratch name counts as still
        // there whatever it leads to.
        EXPECT_EQ(::lstat(scratch.c_str(), &st) != 0, c.gone);
        EXPECT_TRUE(NamesIn(folder.Path()).count("study.img"));
        EXPECT_EQ(NamesIn(outside.Path()), outsideBefore);
        EXPECT_EQ(fileio::testing::FileText(outside / "keep.txt"), "outside");
        EXPECT_EQ(fileio::testing::FileText(outside / "sub/inner.txt"), "inner");
    }
}

TEST_F(ScratchFolders, AScratchFolderIsPrivateAndNamedAsTheLibrarysWork)
{
    std::string scratch;
    ASSERT_EQ(fileio::CreateScratchFolder(folder.Path(), "x.qvz", &scratch), 0);
    std::string second;
    // The same work name is asked for again, this time with a trailing slash on the folder, and
    // must give a second folder, not the first.
    ASSERT_EQ(fileio::CreateScratchFolder(folder.Path() + "/", "x.qvz", &second), 0);
    EXPECT_NE(scratch, second);
    struct stat st;
    ASSERT_EQ(::lstat(scratch.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // 077 masks the group's and others' bits: mode 0700 gives 0, while 0750 would give 050 and
    // fail.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_TRUE(fileio::IsWritersWorkFile(fileio::FileNameOf(scratch)));
    // The name carries this process as its writer, which is still running, so the folder is a work
    // file but not a dead writer's.
    EXPECT_FALSE(fileio::IsDeadWritersScratch(scratch));
    // Here the links lead back into the parent folder: folder-link reaches both scratch folders,
    // and archive.zip dangles because no keep.txt was written, so the removal has to take the
    // links themselves.
    FillLikeAWriter(second, folder);
    EXPECT_TRUE(fileio::RemoveScratchFolder(second));
    EXPECT_TRUE(fileio::RemoveScratchFolder(scratch));
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{});
}
