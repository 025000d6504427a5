#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FaultWalk.h"
#include "FileSteps.h"
#include "HeldWriter.h"
#include "StagedFiles.h"
#include "StartThread.h"
#include "StepRecording.h"
#include "TestFolder.h"
#include "WriterNames.h"

namespace {

using fileio::testing::FileText;
using fileio::testing::kRenameWays;
using fileio::testing::NamesIn;
using fileio::testing::RenameWayScope;
using fileio::testing::RenameKind;
using fileio::testing::RenameWay;
using fileio::testing::TestFolder;
using fileio::testing::WriteText;

// Three sources in src/, put into dst/ as one set; the "saver" goes last.
class StagedFilesTest : public ::testing::Test {
protected:
    void SetUp() override { Prepare(); }
    void TearDown() override { fileio::testing::Disarm(); }

    void Prepare()
    {
        root.Clear();
        ::mkdir((root / "src").c_str(), 0700);
        ::mkdir((root / "dst").c_str(), 0700);
        WriteText(root / "src/a.img", std::string(100000, 'a'));
        WriteText(root / "src/b.img", std::string(70000, 'b'));
    }

    // The set: a copy, a link (or copy) and a text file.
    int PutSet(bool move)
    {
        fileio::StagedFiles set;
        int err = set.StageCopy(root / "src/a.img", root / "dst/a.img");
        if (!err)
            err = move ? set.StageLinkOrCopy(root / "src/b.img", root / "dst/b.img")
                       : set.StageCopy(root / "src/b.img", root / "dst/b.img");
        if (!err)
            err = set.StageText("saver text", root / "dst/study.qvm");
        if (!err)
            err = set.Publish();
        return err;
    }

    void ExpectAllOrNothing(bool expectAll)
    {
        // A journal whose removal failed after the set was in place is
        // only a leftover: every reader passes over writers' work files.
        std::set<std::string> names;
        for (const std::string &name : NamesIn(root / "dst"))
            if (!fileio::IsWritersWorkFile(name.substr(0, name.find('/'))))
                names.insert(name);
        if (expectAll) {
            EXPECT_EQ(names, (std::set<std::string>{"a.img", "b.img", "study.qvm"}));
            EXPECT_EQ(FileText(root / "dst/a.img"), std::string(100000, 'a'));
            EXPECT_EQ(FileText(root / "dst/b.img"), std::string(70000, 'b'));
            EXPECT_EQ(FileText(root / "dst/study.qvm"), "saver text");
        } else {
            EXPECT_TRUE(names.empty()) << *names.begin();
        }
        // The sources are never touched.
        EXPECT_EQ(FileText(root / "src/a.img"), std::string(100000, 'a'));
        EXPECT_EQ(FileText(root / "src/b.img"), std::string(70000, 'b'));
    }

    // The two sources moved into dst/ as one set: its result, and the
    // error of the sources' removal.
    int MoveSet(int *sourceError)
    {
        fileio::StagedFiles set;
        int err = set.StageLinkOrCopy(root / "src/a.img", root / "dst/a.img");
        if (!err)
            err = set.StageLinkOrCopy(root / "src/b.img", root / "dst/b.img");
        set.RemoveOnPublish(root / "src/a.img");
        set.RemoveOnPublish(root / "src/b.img");
        if (!err)
            err = set.Publish();
        *sourceError = set.SourceRemovalError();
        return err;
    }

    // The steps a whole PutSet takes.
    long StepsOf(bool move)
    {
        Prepare();
        fileio::testing::ArmFailure(1L << 40, EIO);
        PutSet(move);
        const long steps = fileio::testing::StepsTaken();
        fileio::testing::Disarm();
        return steps;
    }

    TestFolder root;
};

TEST_F(StagedFilesTest, PublishesTheWholeSetInItsOrder)
{
    EXPECT_EQ(PutSet(false), 0);
    ExpectAllOrNothing(true);
    // The copies keep the sources' times.
    struct stat from, to;
    ASSERT_EQ(::stat((root / "src/a.img").c_str(), &from), 0);
    ASSERT_EQ(::stat((root / "dst/a.img").c_str(), &to), 0);
    EXPECT_EQ(from.st_mtim.tv_sec, to.st_mtim.tv_sec);
}

TEST_F(StagedFilesTest, ATakenFinalNameFailsTheSetAndKeepsTheFileThere)
{
    WriteText(root / "dst/b.img", "someone else's");
    EXPECT_EQ(PutSet(false), EEXIST);
    EXPECT_EQ(NamesIn(root / "dst"), std::set<std::string>{"b.img"});
    EXPECT_EQ(FileText(root / "dst/b.img"), "someone else's");
}

TEST_F(StagedFilesTest, AFailureAtAnyStepLeavesNothingAndARetrySucceeds)
{
    // A sample of the steps under the sanitizers (WalkSample.h), every step in the normal build.
    const fileio::testing::SampledWalks sampled;
    for (const RenameWay way : kRenameWays)
        for (bool move : {false, true})
            for (int error : {ENOSPC, EIO}) {
                // A step fails alike whatever its error: the fallback takes a full disk only.
                if (way != RenameWay::NoReplaceRename && error != ENOSPC)
                    continue;
                SCOPED_TRACE(RenameKind(way));
                const RenameWayScope renames(way);
                int err = 0;
                std::string kind;  // of the step that failed
                const long total = StepsOf(move);
                const long steps = fileio::testing::WalkFailures(
                    error, [&] { Prepare(); },
                    [&] {
                        err = PutSet(move);
                        kind = fileio::testing::FiredKind();
                    },
                    [&](long n, bool fired) {
                        SCOPED_TRACE("step " + std::to_string(n));
                        // Only the journal's removal, the last step, may fail
                        // without failing the set, and (claiming names) the
                        // locks' release just before it: an owner file and a
                        // lock folder for each of the three names.
                        const long last = way == RenameWay::ClaimAndRename ? total - 6 : total;
                        EXPECT_TRUE(err == (fired ? error : 0) || (fired && err == 0 && n >= last)) << kind;
                        ExpectAllOrNothing(err == 0);
                        if (err) {
                            EXPECT_EQ(PutSet(move), 0) << "the retry";
                            ExpectAllOrNothing(true);
                        }
                    });
                EXPECT_EQ(steps, total);
                EXPECT_GE(steps, 6);
            }
}

TEST_F(StagedFilesTest, AWriterKilledAtAnyStepLeavesNothingOnceTheFolderIsRecovered)
{
    // A sample of the steps under the sanitizers (WalkSample.h), every step in the normal build.
    const fileio::testing::SampledWalks sampled;
    for (const RenameWay way : kRenameWays)
        for (bool move : {false, true}) {
            SCOPED_TRACE(RenameKind(way));
            const RenameWayScope renames(way);
            long lastKill = 0;
            fileio::testing::WalkKills(
                [&] { Prepare(); }, [&] { PutSet(move); },
                [&](long n, bool killed) {
                    SCOPED_TRACE("step " + std::to_string(n));
                    fileio::RecoverFolder(root / "dst");
                    if (killed) {
                        lastKill = n;
                        // Killed after the last final name was given, only the
                        // journal's removal was left: the set stands.
                        const bool whole = NamesIn(root / "dst").count("study.qvm") > 0;
                        ExpectAllOrNothing(whole);
                        EXPECT_EQ(PutSet(move), whole ? EEXIST : 0) << "the retry";
                    }
                    ExpectAllOrNothing(true);
                });
            EXPECT_GE(lastKill, 6);
        }
}

// A move: the set's sources go once it is in place, and only then; a
// process killed after the last final name was given leaves them to the
// destination's recovery.
TEST_F(StagedFilesTest, AMovedSetRemovesItsSourcesOnlyOnceInPlace)
{
    // A sample of the steps under the sanitizers (WalkSample.h), every step in the normal build.
    const fileio::testing::SampledWalks sampled;
    auto move = [&] {
        int sourceError = 0;
        const int err = MoveSet(&sourceError);
        return err ? err : sourceError;
    };
    auto check = [&](bool mayLeaveSources) {
        fileio::RecoverFolder(root / "dst");
        std::set<std::string> names;
        for (const std::string &name : NamesIn(root / "dst"))
            if (!fileio::IsWritersWorkFile(name.substr(0, name.find('/'))))
                names.insert(name);
        const std::set<std::string> sources = NamesIn(root / "src");
        if (names.empty()) {
            EXPECT_EQ(sources, (std::set<std::string>{"a.img", "b.img"}));
            EXPECT_EQ(FileText(root / "src/a.img"), std::string(100000, 'a'));
            EXPECT_EQ(FileText(root / "src/b.img"), std::string(70000, 'b'));
        } else {
            EXPECT_EQ(names, (std::set<std::string>{"a.img", "b.img"}));
            EXPECT_EQ(FileText(root / "dst/a.img"), std::string(100000, 'a'));
            EXPECT_EQ(FileText(root / "dst/b.img"), std::string(70000, 'b'));
            if (!mayLeaveSources) {
                EXPECT_TRUE(sources.empty());
            }
        }
    };
    for (const RenameWay way : kRenameWays) {
        SCOPED_TRACE(RenameKind(way));
        const RenameWayScope renames(way);
        for (int error : {ENOSPC, EIO}) {
            if (way != RenameWay::NoReplaceRename && error != ENOSPC)
                continue;
            int err = 0;
            fileio::testing::WalkFailures(
                error, [&] { Prepare(); }, [&] { err = move(); },
                [&](long n, bool) {
                    SCOPED_TRACE("step " + std::to_string(n));
                    // A source that would not go is reported; the set stands.
                    check(err != 0);
                });
        }
        long lastKill = 0;
        fileio::testing::WalkKills(
            [&] { Prepare(); }, [&] { move(); },
            [&](long n, bool killed) {
                SCOPED_TRACE("step " + std::to_string(n));
                if (killed)
                    lastKill = n;
                check(false);
            });
        EXPECT_GE(lastKill, 7);
    }
}

// A set named through either fallback (link and unlink, claim and rename),
// its writer killed at any step: once the folder is recovered the whole set
// is there or nothing of it, no work file is left, and the user's own files
// stay as they were, under one of the set's names or sharing a file with
// one of its sources.
TEST_F(StagedFilesTest, AFallbackSetKilledAtAnyStepIsWholeOrGoneAndLeavesTheUsersFiles)
{
    for (const RenameWay way : {RenameWay::LinkAndUnlink, RenameWay::ClaimAndRename}) {
        SCOPED_TRACE(RenameKind(way));
        const RenameWayScope renames(way);
        const std::string dst = root / "dst";
        struct Case {
            const char *what;
            std::vector<std::pair<std::string, std::string>> links;  // the user's, made first: (new name, of)
            std::set<std::string> users;                              // the user's names in dst/
            long steps;  // kill points at least (a taken name fails the set before its journal)
        };
        const Case cases[] = {
            {"no file of the user's", {}, {}, 6},
            {"the user's file under the saver's name", {{"study.qvm", ""}}, {"study.qvm"}, 4},
            {"the user's hard link under an image's name", {{"notes", ""}, {"a.img", "notes"}}, {"notes", "a.img"}, 4},
            {"the user's hard link of a linked source", {{"b.link", root / "src/b.img"}}, {"b.link"}, 6},
            {"the user's hard link of a linked source under its name", {{"b.img", root / "src/b.img"}}, {"b.img"}, 4},
        };
        const std::set<std::string> set = {"a.img", "b.img", "study.qvm"};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            std::map<std::string, ino_t> inodes;
            auto placeUsers = [&] {
                for (const auto &[name, of] : c.links)
                    if (of.empty())
                        WriteText(dst + "/" + name, "the user's " + name);
                    else
                        ASSERT_EQ(::link((of[0] == '/' ? of : dst + "/" + of).c_str(), (dst + "/" + name).c_str()), 0);
                struct stat st;
                for (const std::string &name : c.users)
                    inodes[name] = ::stat((dst + "/" + name).c_str(), &st) == 0 ? st.st_ino : 0;
            };
            long kills = 0;
            fileio::testing::WalkKills(
                [&] {
                    Prepare();
                    placeUsers();
                },
                [&] { PutSet(true); },
                [&](long n, bool killed) {
                    SCOPED_TRACE("step " + std::to_string(n));
                    kills += killed ? 1 : 0;
                    fileio::RecoverFolder(dst);
                    std::set<std::string> ours;
                    for (const std::string &name : NamesIn(dst)) {
                        EXPECT_FALSE(fileio::IsWritersWorkFile(name)) << name;
                        if (!c.users.count(name))
                            ours.insert(name);
                    }
                    if (!ours.empty()) {
                        EXPECT_EQ(ours, set);
                        EXPECT_EQ(FileText(dst + "/b.img"), std::string(70000, 'b'));
                        EXPECT_EQ(FileText(dst + "/study.qvm"), "saver text");
                    }
                    for (const auto &[name, inode] : inodes) {
                        struct stat st;
                        ASSERT_EQ(::stat((dst + "/" + name).c_str(), &st), 0) << name;
                        EXPECT_EQ(st.st_ino, inode) << name;
                    }
                    for (const auto &[name, of] : c.links)
                        if (of.empty()) {
                            EXPECT_EQ(FileText(dst + "/" + name), "the user's " + name);
                        }
                    EXPECT_EQ(FileText(root / "src/b.img"), std::string(70000, 'b'));
                });
            EXPECT_GE(kills, c.steps);
        }
    }
}

// A study folder may be shared: a journal that looks like a dead writer's
// but that this user did not write alone, or that names files outside its
// folder, removes nothing.
TEST_F(StagedFilesTest, APlantedJournalRemovesNothing)
{
    const long child = fileio::testing::GonePid();
    const fileio::WorkFileWriter dead{fileio::ThisHost(), child, 0};
    const std::string dst = root / "dst", victim = root / "src/a.img";
    const std::string inside = dst + "/study.qvm";
    const std::string insideTemp = dst + "/" + fileio::WorkFileName("study.qvm", 0, ".tmp", dead);
    const std::string gone = dst + "/" + fileio::WorkFileName("gone", 0, ".tmp", dead), other = dst + "/other";
    const std::string usersTemp = dst + "/notes." + std::to_string(child) + ".0.tmp";
    const std::string journal = dst + "/" + fileio::WorkFileName("staged", 0, ".journal", dead);
    auto entries = [](std::initializer_list<std::string> fields) {
        std::string text;
        for (const std::string &field : fields)
            text += field + std::string(1, '\0');
        return text;
    };
    struct Case {
        const char *what;
        std::string text;
        mode_t mode;
    };
    const Case cases[] = {
        // Each names an unfinished set (a temporary is left), whose final
        // names with no temporary left would be taken away.
        {"others may change it", entries({inside, gone, other, insideTemp}), 0620},
        {"a final name outside its folder", entries({victim, gone, other, insideTemp}), 0600},
        {"a temporary name outside its folder", entries({other, victim}), 0600},
        {"a temporary name the library does not make", entries({inside, gone, other, usersTemp}), 0600},
        // Sources go only once a set is in place; this one stages nothing.
        {"sources without a set", entries({victim, ""}), 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        WriteText(inside, "a saver of someone else's");
        WriteText(insideTemp, "x");
        WriteText(usersTemp, "a user's notes");
        WriteText(journal, c.text);
        ASSERT_EQ(::chmod(journal.c_str(), c.mode), 0);
        fileio::RecoverFolder(dst);
        EXPECT_EQ(FileText(victim), std::string(100000, 'a'));
        EXPECT_EQ(FileText(inside), "a saver of someone else's");
        EXPECT_EQ(FileText(usersTemp), "a user's notes");
    }
}

// A set half put into a folder that several computers share: its journal
// is acted on only once its writer is known to be gone, and until then its
// files, published or not, are in flight for every reader.
TEST_F(StagedFilesTest, AHalfPublishedSetIsUndoneOnlyOnceItsWriterIsGone)
{
    const std::string here = fileio::ThisHost(), dst = root / "dst";
    const long child = fileio::testing::GonePid();
    struct Case {
        const char *what;
        fileio::WorkFileWriter writer;
        bool old;
        bool undone;
    };
    const Case cases[] = {
        {"this host, writer gone", {here, child, 0}, false, true},
        {"this host, writer alive", {here, ::getppid(), 0}, false, false},
        {"this host, writer alive, old", {here, ::getppid(), 0}, true, false},
        {"another host, young", {"ws-b", child, 0}, false, false},
        {"another host, its process id alive here", {"ws-b", ::getppid(), 0}, false, false},
        {"another host, old", {"ws-b", ::getppid(), 0}, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        // a.img already has its final name, b.img not yet; the move's source
        // goes only with a whole set.
        const std::string aTemp = dst + "/" + fileio::WorkFileName("a.img", 0, ".tmp", c.writer);
        const std::string bTemp = dst + "/" + fileio::WorkFileName("b.img", 0, ".tmp", c.writer);
        const std::string journal = dst + "/" + fileio::WorkFileName("staged", 0, ".journal", c.writer);
        WriteText(dst + "/a.img", "a");
        WriteText(bTemp, "b");
        std::string text;
        for (const std::string &field : {dst + "/a.img", aTemp, dst + "/b.img", bTemp, root / "src/a.img",
                                         std::string()})
            text += field + std::string(1, '\0');
        WriteText(journal, text);
        ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
        fileio::testing::SetClockAhead(c.old ? fileio::kForeignWorkFileSeconds + 60 : 0);
        const std::set<std::string> inFlight = fileio::FilesInFlight(dst);
        if (c.undone) {
            EXPECT_TRUE(inFlight.empty());
        } else {
            EXPECT_EQ(inFlight, (std::set<std::string>{"a.img", "b.img"}));
        }
        fileio::RecoverFolder(dst);
        fileio::testing::SetClockAhead(0);
        const std::set<std::string> left = NamesIn(dst);
        if (c.undone) {
            EXPECT_TRUE(left.empty()) << *left.begin();
        } else {
            EXPECT_EQ(left, (std::set<std::string>{"a.img", fileio::FileNameOf(bTemp), fileio::FileNameOf(journal)}));
        }
        EXPECT_EQ(FileText(root / "src/a.img"), std::string(100000, 'a'));
        for (const std::string &name : left)
            ::unlink((dst + "/" + name).c_str());
    }

    // A live writer's set with no temporary left is whole, even while its
    // journal stays (its removal failed).
    const fileio::WorkFileWriter alive{here, ::getppid(), 0};
    const std::string journal = dst + "/" + fileio::WorkFileName("staged", 0, ".journal", alive);
    WriteText(dst + "/a.img", "a");
    WriteText(journal, dst + "/a.img" + std::string(1, '\0') + dst + "/"
                           + fileio::WorkFileName("a.img", 0, ".tmp", alive) + std::string(1, '\0'));
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    EXPECT_TRUE(fileio::FilesInFlight(dst).empty());
}

// The final names in folder whose work file (a staged temporary) is there.
std::set<std::string> StillStaged(const std::string &folder, const std::set<std::string> &finals)
{
    std::set<std::string> staged;
    for (const std::string &name : NamesIn(folder))
        for (const std::string &final : finals)
            if (fileio::ParseWorkFileName(name, ".tmp") && name.rfind("." + final + "~", 0) == 0)
                staged.insert(final);
    return staged;
}

// Another computer puts a set into a folder, held before each of its file
// steps; a reader asks which files are in flight, and the writer takes its
// step between the reader's look at the final name it names and the look at
// its work name.  While the set is not whole, each of its names there (a
// file, a link of its work file, an empty claim) is in flight, whatever the
// step; a record replaced in one step stays a finished file until the
// rename, never hidden as its writer's (who may be killed before it, on a
// computer whose process nobody here can see).
TEST_F(StagedFilesTest, AFileNamedBetweenTheReadersTwoLooksIsStillInFlight)
{
    const std::string dst = root / "dst";
    const std::set<std::string> finals = {"a.img", "b.img", "study.qvm"};
    for (const RenameWay way : kRenameWays)
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(std::string(RenameKind(way)) + (replace ? ", a record replaced" : ", a new set"));
            const RenameWayScope renames(way);
            Prepare();
            if (replace)
                WriteText(dst + "/study.qvm", "old saver");
            fileio::testing::HeldWriter writer([&] {
                fileio::testing::SetThisHost("ws-b");
                if (!replace)
                    return PutSet(false);
                fileio::StagedFiles set;
                std::string work;
                const int fd = set.CreateWorkFile(dst + "/study.qvm", 0644, &work, fileio::IfTaken::Replace);
                if (fd < 0)
                    return errno;
                const int err = fileio::WriteSyncAndClose(fd, "new saver");
                return err ? err : set.Publish();
            });
            long betweenLooks = 0;
            while (const std::optional<fileio::testing::HeldWriter::Step> held = writer.Held()) {
                SCOPED_TRACE("held before " + held->kind + " " + held->path + " " + held->to);
                bool released = false;
                fileio::testing::RunBetweenLooks([&](const std::string &path) {
                    if (!released && fileio::testing::StepGivesName(*held, path)) {
                        released = true;
                        writer.Release();
                    }
                });
                const std::set<std::string> inFlight = fileio::FilesInFlight(dst);
                fileio::testing::RunBetweenLooks(nullptr);
                betweenLooks += released ? 1 : 0;
                const std::set<std::string> staged = StillStaged(dst, finals);
                for (const std::string &name : finals)
                    if (::access((dst + "/" + name).c_str(), F_OK) == 0) {
                        if (replace) {
                            EXPECT_TRUE(staged.empty() || !inFlight.count(name)) << name << " hidden";
                        } else if (!staged.empty()) {
                            EXPECT_TRUE(inFlight.count(name)) << name << " taken for a finished file";
                        }
                    }
                if (!released)
                    writer.Release();
            }
            EXPECT_TRUE(WIFEXITED(writer.Status()) && WEXITSTATUS(writer.Status()) == 0) << writer.Status();
            EXPECT_GT(betweenLooks, 0) << "no step fell between the reader's looks";
            EXPECT_TRUE(fileio::FilesInFlight(dst).empty());
            fileio::testing::SetThisHost("");
        }
}

// A move's sources go only once the folder that now names its files is on
// disk: a folder that cannot be synced keeps them.
TEST_F(StagedFilesTest, AMoveRemovesItsSourcesOnlyAfterTheFolderIsSynced)
{
    for (int error : {ENOSPC, EIO}) {
        bool sawSync = false;
        int err = 0, sourceError = 0;
        std::string firedAt;
        fileio::testing::WalkFailures(
            error, [&] { Prepare(); },
            [&] {
                err = MoveSet(&sourceError);
                firedAt = fileio::testing::FiredKind();
            },
            [&](long n, bool) {
                if (firedAt != "sync folder")
                    return;
                SCOPED_TRACE("step " + std::to_string(n));
                sawSync = true;
                EXPECT_EQ(err, 0) << "the set is in place";
                EXPECT_EQ(sourceError, error);
                EXPECT_EQ(FileText(root / "dst/b.img"), std::string(70000, 'b'));
                EXPECT_EQ(NamesIn(root / "src"), (std::set<std::string>{"a.img", "b.img"}));
            });
        EXPECT_TRUE(sawSync);
    }
}

}  // namespace

namespace {

using fileio::testing::FileText;
using fileio::testing::NamesIn;
using fileio::testing::WriteText;

class StagedWrittenTest : public StagedFilesTest {
protected:
    // A work file for finalPath written as an outside writer would.
    std::string WrittenBeside(const std::string &finalPath, const std::string &text, int n = 0)
    {
        const std::string work = fileio::TemporaryName(finalPath, n);
        WriteText(work, text);
        return work;
    }
    void PublishAndExpectOneFlush(int files);
};

// Files other writers put into work files, and files written into the set's
// own work files, take their names together; one dropped on its own is gone.
TEST_F(StagedWrittenTest, AdoptedAndCreatedWorkFilesArePublishedAndADiscardedOneIsGone)
{
    fileio::StagedFiles set;
    ASSERT_EQ(set.StageWritten(WrittenBeside(root / "dst/a.dcm", "aaa"), root / "dst/a.dcm"), 0);
    std::string work;
    const int fd = set.CreateWorkFile(root / "dst/b.dcm", 0644, &work);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "bb", 2), 2);
    ::close(fd);
    const std::string broken = WrittenBeside(root / "dst/c.dcm", "cut sho", 1);
    ASSERT_EQ(set.StageWritten(broken, root / "dst/c.dcm"), 0);
    EXPECT_TRUE(set.Claims(root / "dst/c.dcm"));
    set.Discard(broken);
    EXPECT_FALSE(set.Claims(root / "dst/c.dcm"));
    EXPECT_TRUE(set.Claims(root / "dst/b.dcm"));
    // Before Publish nothing lists under a final name.
    for (const std::string &name : NamesIn(root / "dst"))
        EXPECT_TRUE(fileio::IsWritersWorkFile(name)) << name;
    ASSERT_EQ(set.Publish(), 0);
    EXPECT_EQ(NamesIn(root / "dst"), (std::set<std::string>{"a.dcm", "b.dcm"}));
    EXPECT_EQ(FileText(root / "dst/a.dcm"), "aaa");
    EXPECT_EQ(FileText(root / "dst/b.dcm"), "bb");
}

TEST_F(StagedWrittenTest, OnlyAWorkFileBesideItsFinalNameIsAdopted)
{
    fileio::StagedFiles set;
    WriteText(root / "dst/plain.dcm", "x");
    EXPECT_EQ(set.StageWritten(root / "dst/plain.dcm", root / "dst/a.dcm"), EINVAL);
    EXPECT_EQ(set.StageWritten(WrittenBeside(root / "src/a.dcm", "x"), root / "dst/a.dcm"), EINVAL);
    EXPECT_EQ(set.Size(), 0u);
    ::unlink(fileio::TemporaryName(root / "src/a.dcm", 0).c_str());
}

// The same object fetched again keeps the copy already there; any other
// taken name fails the whole set, which then leaves nothing of its own.
TEST_F(StagedWrittenTest, ATakenNameKeepsTheFileThereOrFailsTheSet)
{
    WriteText(root / "dst/MR.1.2", "first copy");
    {
        fileio::StagedFiles set;
        ASSERT_EQ(set.StageWritten(WrittenBeside(root / "dst/MR.1.2", "second"), root / "dst/MR.1.2",
                                   fileio::IfTaken::KeepExisting),
                  0);
        ASSERT_EQ(set.StageWritten(WrittenBeside(root / "dst/MR.1.3", "new"), root / "dst/MR.1.3",
                                   fileio::IfTaken::KeepExisting),
                  0);
        ASSERT_EQ(set.Publish(), 0);
    }
    EXPECT_EQ(NamesIn(root / "dst"), (std::set<std::string>{"MR.1.2", "MR.1.3"}));
    EXPECT_EQ(FileText(root / "dst/MR.1.2"), "first copy");
    {
        fileio::StagedFiles set;
        ASSERT_EQ(set.StageWritten(WrittenBeside(root / "dst/new.img", "n"), root / "dst/new.img"), 0);
        ASSERT_EQ(set.StageWritten(WrittenBeside(root / "dst/MR.1.3", "other"), root / "dst/MR.1.3"), 0);
        EXPECT_EQ(set.Publish(), EEXIST);
    }
    EXPECT_EQ(NamesIn(root / "dst"), (std::set<std::string>{"MR.1.2", "MR.1.3"}));
    EXPECT_EQ(FileText(root / "dst/MR.1.3"), "new");
}

// Stages files into dst/ (copies and texts by turns), publishes them, and
// checks the one flush for the set: nothing is synced while the files are
// staged, every file is synced once before the first takes its name, and
// the folder is synced once, after the last name.
void StagedWrittenTest::PublishAndExpectOneFlush(int files)
{
    for (int n = 0; n < files; ++n)
        WriteText(root / ("src/" + std::to_string(n) + ".img"), std::string(5000, static_cast<char>('a' + n % 26)));
    fileio::testing::StartRecordingSteps();
    {
        fileio::StagedFiles set;
        for (int n = 0; n < files; ++n) {
            const std::string name = std::to_string(n) + ".img";
            ASSERT_EQ(n % 2 ? set.StageCopy(root / ("src/" + name), root / ("dst/" + name))
                            : set.StageText(std::string(5000, static_cast<char>('a' + n % 26)), root / ("dst/" + name)),
                      0);
        }
        ASSERT_EQ(set.Publish(), 0);
    }
    const auto steps = fileio::testing::StopRecordingSteps();
    long lastWrite = -1, firstSync = -1, lastSync = -1, firstRename = -1, lastRename = -1;
    std::vector<long> folderSyncs;
    std::set<std::string> synced;
    int syncs = 0;
    for (long i = 0; i < static_cast<long>(steps.size()); ++i) {
        const auto &step = steps[static_cast<std::size_t>(i)];
        const bool journal = step.path.find(".journal") != std::string::npos;
        if (step.kind == "write" && !journal)
            lastWrite = i;
        if (step.kind == "sync" && !journal) {
            ++syncs;
            synced.insert(step.path);
            firstSync = firstSync < 0 ? i : firstSync;
            lastSync = i;
        }
        if (step.kind == "rename" && !journal) {
            firstRename = firstRename < 0 ? i : firstRename;
            lastRename = i;
        }
        if (step.kind == "sync folder")
            folderSyncs.push_back(i);
    }
    EXPECT_EQ(syncs, files);
    EXPECT_EQ(synced.size(), static_cast<std::size_t>(files)) << "a file synced twice, another never";
    EXPECT_LT(lastWrite, firstSync) << "a file was synced before the last was written";
    EXPECT_LT(lastSync, firstRename) << "a file took its name before every file was synced";
    ASSERT_EQ(folderSyncs.size(), 1u);
    EXPECT_GT(folderSyncs.front(), lastRename);
    std::set<std::string> expected;
    for (int n = 0; n < files; ++n)
        expected.insert(std::to_string(n) + ".img");
    EXPECT_EQ(NamesIn(root / "dst"), expected);
}

TEST_F(StagedWrittenTest, TheSetIsSyncedSideBySideAndItsFolderOnce)
{
    PublishAndExpectOneFlush(20);
}

// At the thread limit a helper that cannot start leaves its share of the
// syncs to the publishing thread: the set is still whole, each file synced
// before any takes its name.  (A refused start of the journal's lease
// thread, which follows the helpers', fails the set: see below.)
TEST_F(StagedWrittenTest, SyncHelpersThatCannotStartLeaveTheirShareToThePublisher)
{
    // 40 files: 15 helpers.
    struct Case {
        const char *what;
        long first, count;
    } cases[] = {
        {"the first start fails", 1, 1},
        {"a middle one", 8, 1},
        {"the last one", 15, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        threads::testing::FailingThreadStarts failing(c.first, c.count);
        PublishAndExpectOneFlush(40);
        // No helper start after the refused one; then the lease's.
        EXPECT_EQ(threads::testing::ThreadStartsSeen(), c.first + 1) << "no helper start after the refused one";
    }
}

}  // namespace

namespace {

// A file whose bytes could not all be written leaves the set at once: a
// caller that goes on to publish the rest never names a cut file.
TEST_F(StagedFilesTest, AFileNotWrittenWholeLeavesTheSet)
{
    fileio::StagedFiles set;
    ASSERT_EQ(set.StageText("first", root / "dst/first.img"), 0);
    fileio::testing::ArmFailure(1, ENOSPC);
    EXPECT_EQ(set.StageText(std::string(10000, 'x'), root / "dst/cut.img"), ENOSPC);
    fileio::testing::Disarm();
    EXPECT_EQ(set.Size(), 1u);
    EXPECT_FALSE(set.Claims(root / "dst/cut.img"));
    ASSERT_EQ(set.Publish(), 0);
    EXPECT_EQ(NamesIn(root / "dst"), std::set<std::string>{"first.img"});
}

}  // namespace

namespace {

using fileio::IfTaken;
using fileio::testing::FileText;
using fileio::testing::NamesIn;
using fileio::testing::WriteText;

// A set of three whose middle file's name another writer takes: "theirs"
// (src/theirs, linked into place, so that the file there is known to be the
// other writer's by its inode) holds the middle file's bytes or others.
class TakenNameTest : public StagedWrittenTest {
protected:
    void TearDown() override
    {
        fileio::testing::RunBeforeNaming(nullptr);
        StagedWrittenTest::TearDown();
    }

    void MakeTheirs(bool sameBytes) { WriteText(root / "src/theirs", sameBytes ? kImage : "other bytes"); }
    void PlaceTheirs() { ASSERT_EQ(::link((root / "src/theirs").c_str(), (root / "dst/MR.1.2").c_str()), 0); }
    ino_t Inode(const std::string &path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    int PublishSet(IfTaken ifTaken)
    {
        fileio::StagedFiles set;
        int err = set.StageWritten(WrittenBeside(root / "dst/a.img", "aaa"), root / "dst/a.img");
        if (!err)
            err = set.StageWritten(WrittenBeside(root / "dst/MR.1.2", kImage), root / "dst/MR.1.2", ifTaken);
        if (!err)
            err = set.StageText("saver", root / "dst/z.qvm");
        return err ? err : set.Publish();
    }

    // The file there is theirs, untouched.
    void ExpectTheirsThere()
    {
        EXPECT_NE(Inode(root / "dst/MR.1.2"), 0u) << "the other writer's file is gone";
        EXPECT_EQ(Inode(root / "dst/MR.1.2"), Inode(root / "src/theirs"));
        EXPECT_EQ(FileText(root / "dst/MR.1.2"), FileText(root / "src/theirs"));
    }

    static constexpr const char *kImage = "the image's bytes";
};

// Taken before Publish or while it runs (a fetch racing this one), by the
// same bytes or by others: Fail fails the set, KeepExisting keeps whatever
// is there, KeepSameBytes keeps only the same bytes.  The file there is
// never touched, and a failed set leaves nothing of its own, no work file
// or journal either.
TEST_F(TakenNameTest, EachModeKeepsTheFileThereOrFailsTheSet)
{
    struct Case {
        IfTaken mode;
        bool sameBytes, racing;
        int result;
    };
    const Case cases[] = {
        {IfTaken::Fail, true, false, EEXIST},         {IfTaken::Fail, false, false, EEXIST},
        {IfTaken::Fail, true, true, EEXIST},          {IfTaken::Fail, false, true, EEXIST},
        {IfTaken::KeepExisting, true, false, 0},      {IfTaken::KeepExisting, false, false, 0},
        {IfTaken::KeepExisting, true, true, 0},       {IfTaken::KeepExisting, false, true, 0},
        {IfTaken::KeepSameBytes, true, false, 0},     {IfTaken::KeepSameBytes, false, false, EEXIST},
        {IfTaken::KeepSameBytes, true, true, 0},      {IfTaken::KeepSameBytes, false, true, EEXIST},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.mode))
                     + (c.sameBytes ? ", same bytes" : ", other bytes")
                     + (c.racing ? ", taken while publishing" : ", taken before"));
        Prepare();
        MakeTheirs(c.sameBytes);
        if (c.racing)
            fileio::testing::RunBeforeNaming([this] { PlaceTheirs(); });
        else
            PlaceTheirs();
        EXPECT_EQ(PublishSet(c.mode), c.result);
        fileio::testing::RunBeforeNaming(nullptr);
        ExpectTheirsThere();
        const std::set<std::string> expected =
            c.result ? std::set<std::string>{"MR.1.2"} : std::set<std::string>{"MR.1.2", "a.img", "z.qvm"};
        EXPECT_EQ(NamesIn(root / "dst"), expected);
    }
}

// A writer killed at any step of a Publish that meets a name another writer
// took meanwhile: that file outlives every kill and the recovery after it
// (the dropped work file stays until the set's names are on disk, so that
// the recovery never takes the file there for the set's own), and nothing
// of the killed set, work file or journal, outlives RecoverFolder.
TEST_F(TakenNameTest, AKillAtAnyStepLeavesTheOtherWritersFile)
{
    for (IfTaken mode : {IfTaken::KeepExisting, IfTaken::KeepSameBytes}) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)));
        long lastKill = 0;
        const long steps = fileio::testing::WalkKills(
            [&] {
                Prepare();
                MakeTheirs(true);
            },
            [&] {
                fileio::testing::RunBeforeNaming([this] {
                    WriteText(root / "src/placed", "");
                    PlaceTheirs();
                });
                PublishSet(mode);
            },
            [&](long n, bool killed) {
                SCOPED_TRACE("step " + std::to_string(n));
                fileio::RecoverFolder(root / "dst");
                const bool placed = NamesIn(root / "src").count("placed") > 0;
                if (placed)
                    ExpectTheirsThere();
                std::set<std::string> names = NamesIn(root / "dst");
                if (killed)
                    lastKill = n;
                // Killed once the names were on disk, only clearing up was
                // left: the set stands; before, nothing of it stays.
                const bool whole = names.count("z.qvm") > 0;
                EXPECT_TRUE(!killed || placed || !whole);
                std::set<std::string> expected;
                if (placed)
                    expected.insert("MR.1.2");
                if (whole || !killed) {
                    expected.insert("a.img");
                    expected.insert("z.qvm");
                }
                EXPECT_EQ(names, expected);
            });
        EXPECT_GT(steps, 0);
        EXPECT_EQ(lastKill, steps);
    }
}

}  // namespace

namespace {

// A process at its thread limit cannot start the thread that keeps a set's
// journal fresh.  The set then fails with EAGAIN before any name is given:
// its journal and work files gone, its sources and a file it would replace
// untouched; and the same set publishes whole once a thread can start.
TEST_F(StagedFilesTest, AJournalThatCannotBeKeptFreshFailsTheSetBeforeAnyName)
{
    struct Case {
        const char *what;
        std::function<void(fileio::StagedFiles &)> stage;
        std::map<std::string, std::string> before, after;  // of src/ and dst/, work files apart
    };
    const std::string a(100000, 'a'), b(70000, 'b');
    const Case cases[] = {
        {"a copy",
         [&](fileio::StagedFiles &set) {
             ASSERT_EQ(set.StageCopy(root / "src/a.img", root / "dst/a.img"), 0);
             ASSERT_EQ(set.StageText("saver text", root / "dst/study.qvm"), 0);
         },
         {{"src/a.img", a}, {"src/b.img", b}},
         {{"src/a.img", a}, {"src/b.img", b}, {"dst/a.img", a}, {"dst/study.qvm", "saver text"}}},
        {"a move taking its sources",
         [&](fileio::StagedFiles &set) {
             for (const char *name : {"a.img", "b.img"}) {
                 ASSERT_EQ(set.StageLinkOrCopy(root / (std::string("src/") + name), root / (std::string("dst/") + name)), 0);
                 set.TakeOnPublish(root / (std::string("src/") + name));
             }
         },
         {{"src/a.img", a}, {"src/b.img", b}},
         {{"dst/a.img", a}, {"dst/b.img", b}}},
        {"a record replaced in one step",
         [&](fileio::StagedFiles &set) {
             std::string work;
             const int fd = set.CreateWorkFile(root / "dst/study.qvm", 0644, &work, fileio::IfTaken::Replace);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "new", 3), 3);
             ::close(fd);
         },
         {{"src/a.img", a}, {"src/b.img", b}, {"dst/study.qvm", "old"}},
         {{"src/a.img", a}, {"src/b.img", b}, {"dst/study.qvm", "new"}}},
    };
    auto contents = [&] {
        std::map<std::string, std::string> seen;
        for (const char *folder : {"src", "dst"})
            for (const std::string &name : NamesIn(root / folder))
                seen[std::string(folder) + "/" + name] = FileText(root / (std::string(folder) + "/" + name));
        return seen;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Prepare();
        if (c.before.count("dst/study.qvm"))
            WriteText(root / "dst/study.qvm", c.before.at("dst/study.qvm"));
        {
            fileio::StagedFiles set;
            ASSERT_NO_FATAL_FAILURE(c.stage(set));
            const threads::testing::FailingThreadStarts failing(1, threads::testing::kAllStarts);
            EXPECT_EQ(set.Publish(), EAGAIN);
            EXPECT_FALSE(set.Published());
        }
        // Nothing of the set is left, not even a journal, and nothing lost.
        EXPECT_EQ(contents(), c.before);
        fileio::StagedFiles again;
        ASSERT_NO_FATAL_FAILURE(c.stage(again));
        EXPECT_EQ(again.Publish(), 0);
        EXPECT_EQ(contents(), c.after);
    }
}

}  // namespace
