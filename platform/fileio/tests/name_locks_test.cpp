// The locks of claimed names (NameLocks.h): where an exclusive create is not
// exclusive between two writers (smbnetfs; the seam SetExclusiveCreateShared
// acts so here), a name one writer gave or holds is never taken over, nor
// taken away, by the other, which fails with EEXIST; a writer whose lock
// was settled meanwhile leaves the name alone; and a lock left by a killed
// writer of another computer stays while its lease runs, then goes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FaultWalk.h"
#include "JournalText.h"
#include "FileSteps.h"
#include "NameLocks.h"
#include "StagedFiles.h"
#include "TestFolder.h"
#include "WriterNames.h"

namespace {

using fileio::testing::FileText;
using fileio::testing::LeaseScope;
using fileio::testing::NamesIn;
using fileio::testing::RenameWay;
using fileio::testing::RenameWayScope;
using fileio::testing::TestFolder;
using fileio::testing::WriteText;

const std::set<std::string> kNames = {"n1.img", "n2.img", "n3.img"};

bool EndsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One thread tells another that it has reached a point (waits are bounded,
// so that a fault shows as a failed check, not a hung test).
class Signal {
public:
    void Set()
    {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_set = true;
        }
        m_changed.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(60), [this] { return m_set; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_set = false;
};

class NameLocksTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        fileio::testing::RunBeforeNaming(nullptr);
        fileio::testing::RunBeforeEachStep(nullptr);
        fileio::testing::SetExclusiveCreateShared(false);
        fileio::testing::Disarm();
    }

    // Publishes kNames, each holding "<writer> <name>": 0 or the errno.
    int PublishAll(const std::string &writer)
    {
        fileio::StagedFiles set;
        for (const std::string &name : kNames)
            if (const int err = set.StageText(writer + " " + name, folder / name))
                return err;
        return set.Publish();
    }
    // A writer of another computer that publishes kNames, killed before its
    // first step of that kind on a path ending so: true once it got there.
    bool KilledWriterAt(const std::string &stepKind, const char *pathEnd)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            fileio::testing::SetThisHost("ws-killed");
            fileio::testing::RunBeforeEachStep([&](const char *kind, const char *path, const char *) {
                if (kind == stepKind && EndsWith(path, pathEnd))
                    ::_exit(0);
            });
            PublishAll("dead");
            ::_exit(1);
        }
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    void ExpectWrittenBy(const std::string &writer)
    {
        EXPECT_EQ(NamesIn(folder.Path()), kNames) << "nothing else left: no lock, journal or work file";
        for (const std::string &name : kNames)
            EXPECT_EQ(FileText(folder / name), writer + " " + name);
    }

    TestFolder folder;
    const RenameWayScope renames{RenameWay::ClaimAndRename};
};

// B has passed every look at the names and is about to give them when A,
// whose create is no more exclusive than B's, gives them too: B meets A
// while A holds the names' locks (A held before its second claim), or once
// A's set is whole.  B fails with EEXIST and A's files stay A's, each
// whole; A's set ends whole.
TEST_F(NameLocksTest, WhereAnExclusiveCreateIsNotExclusiveTheLoserNeverTakesTheWinnersNames)
{
    for (const bool aHeld : {true, false}) {
        SCOPED_TRACE(aHeld ? "A holds the locks" : "A's set is whole");
        folder.Clear();
        fileio::testing::SetExclusiveCreateShared(true);
        Signal bReady, aThere, bDone;
        std::thread::id bThread;
        std::mutex idLock;
        fileio::testing::RunBeforeNaming([&] {
            bool isB;
            {
                const std::lock_guard<std::mutex> guard(idLock);
                isB = std::this_thread::get_id() == bThread;
            }
            if (isB) {
                bReady.Set();
                aThere.Wait();
            }
        });
        int bError = -1;
        std::thread b;
        {
            const std::lock_guard<std::mutex> guard(idLock);
            b = std::thread([&] {
                bError = PublishAll("B");
                bDone.Set();
            });
            bThread = b.get_id();
        }
        ASSERT_TRUE(bReady.Wait());
        const std::string second = folder / "n2.img";
        const std::thread::id aThread = std::this_thread::get_id();
        if (aHeld)
            fileio::testing::RunBeforeEachStep([&](const char *kind, const char *path, const char *) {
                if (std::this_thread::get_id() == aThread && std::string(kind) == "claim" && path == second) {
                    aThere.Set();
                    bDone.Wait();
                }
            });
        const int aError = PublishAll("A");
        fileio::testing::RunBeforeEachStep(nullptr);
        aThere.Set();
        b.join();
        EXPECT_EQ(aError, 0);
        EXPECT_EQ(bError, EEXIST);
        ExpectWrittenBy("A");
    }
}

// A writer whose lock was settled while it was held (a reader took it for
// dead) and whose name another writer has given anew fails later on: it
// leaves that name and that writer's lock alone.
TEST_F(NameLocksTest, AWriterLeavesANameWhoseLockIsNoLongerItsOwn)
{
    const std::string first = folder / "n1.img", second = folder / "n2.img";
    fileio::NameLocks theirs;
    fileio::testing::RunBeforeEachStep([&](const char *kind, const char *path, const char *) {
        if (std::string(kind) != "claim" || path != second)
            return;
        const std::string lock = fileio::NameLockPath(first);
        ::unlink((lock + "/" + fileio::kNameLockOwner).c_str());
        ::rmdir(lock.c_str());
        ::unlink(first.c_str());
        ASSERT_EQ(theirs.Take(first), 0);
        WriteText(first, "theirs");
        fileio::testing::ArmFailure(1, EIO);  // this claim
    });
    EXPECT_EQ(PublishAll("A"), EIO);
    fileio::testing::RunBeforeEachStep(nullptr);
    EXPECT_EQ(FileText(first), "theirs");
    EXPECT_TRUE(theirs.Owns(first));
    theirs.ReleaseAll();
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{"n1.img"});
}

// A writer gives its lock up while the share holds it for a moment: the
// owner file's removal, or the lock folder's, refused a few times as a
// Windows share refuses it while another computer reads the owner file
// (EBUSY, or its removal pending and the folder not empty meanwhile), or as
// a client answers under load (EIO).  Each is tried again and the lock goes:
// none is left for users to see.
TEST_F(NameLocksTest, AWritersLockGoesThoughTheShareHoldsItForAMoment)
{
    const std::string name = folder / "n1.img";
    const std::string lock = fileio::NameLockPath(name), owner = lock + "/" + fileio::kNameLockOwner;
    struct Case {
        const char *kind;
        std::string path;
        int error;
    };
    for (const Case &c : {Case{"unlink", owner, EBUSY}, Case{"unlink", owner, EIO}, Case{"rmdir", lock, EBUSY},
                          Case{"rmdir", lock, ENOTEMPTY}, Case{"rmdir", lock, EIO}}) {
        SCOPED_TRACE(std::string(c.kind) + " refused with " + std::to_string(c.error));
        fileio::NameLocks locks;
        ASSERT_EQ(locks.Take(name), 0);
        int refused = 0;
        fileio::testing::RunBeforeEachStep([&](const char *kind, const char *path, const char *) {
            if (std::string(kind) == c.kind && path == c.path && refused < 3) {
                ++refused;
                fileio::testing::ArmFailure(1, c.error);  // this step
            }
        });
        locks.ReleaseAll();
        fileio::testing::RunBeforeEachStep(nullptr);
        fileio::testing::Disarm();
        EXPECT_EQ(refused, 3);
        EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{}) << "the lock was left";
    }
}

// Another computer's writer killed after making a name's lock, and again
// while holding it before its claim: while its lease runs a reader keeps
// the lock (and the set's journal), and another writer of that name fails
// with EEXIST; once the lease ran out a reader settles the set and the
// lock, and the name can be given.
TEST_F(NameLocksTest, ALockLeftByAKilledWriterIsSettledOnceItsLeaseRanOut)
{
    struct Case {
        const char *what, *kind, *pathEnd;
    };
    const Case cases[] = {
        {"killed after making its lock", "write", fileio::kNameLockOwner},
        {"killed holding its lock", "claim", "/n1.img"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        folder.Clear();
        ASSERT_TRUE(KilledWriterAt(c.kind, c.pathEnd)) << "the writer did not reach its step";
        const std::string lock = fileio::FileNameOf(fileio::NameLockPath(folder / "n1.img"));
        {
            const LeaseScope lease(600);
            fileio::RecoverFolder(folder.Path());
            EXPECT_EQ(NamesIn(folder.Path()).count(lock + "/"), 1u);
            fileio::StagedFiles other;
            ASSERT_EQ(other.StageText("other", folder / "n1.img"), 0);
            EXPECT_EQ(other.Publish(), EEXIST);
        }
        const LeaseScope lease(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!NamesIn(folder.Path()).empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fileio::RecoverFolder(folder.Path());
        }
        EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{}) << "the set and its lock settled";
        EXPECT_EQ(PublishAll("A"), 0);
        ExpectWrittenBy("A");
    }
}

// A lock whose owner file names a process of this computer goes once that
// process has ended, whatever its journal shows (here the journal it names
// reads as live), and stays while it runs; another computer's process
// cannot be seen from here, and its lock stays while the journal it names is
// there, though no process here has its id.
TEST_F(NameLocksTest, ALockOfThisComputerGoesOnceItsProcessEnded)
{
    const std::string journal = folder / fileio::WorkFileName("set", 0, fileio::kJournalSuffix);
    WriteText(journal, "");
    fileio::NameLocks mine;
    mine.StandFor(journal);
    ASSERT_EQ(mine.Take(folder / "n1.img"), 0);
    // Children that take a lock and end without giving it up.
    auto lockedByAChild = [&](const char *name, const char *host) {
        const pid_t child = ::fork();
        if (child == 0) {
            fileio::testing::SetThisHost(host);
            fileio::NameLocks theirs;
            std::string own = journal;
            if (*host) {
                own = folder / fileio::WorkFileName("set", 0, fileio::kJournalSuffix);
                WriteText(own, "");
            }
            theirs.StandFor(own);
            ::_exit(theirs.Take(folder / name) == 0 ? 0 : 1);
        }
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    ASSERT_TRUE(lockedByAChild("n2.img", ""));
    ASSERT_TRUE(lockedByAChild("n3.img", "ws-elsewhere"));
    std::vector<std::string> locks;
    for (const char *name : {"n1.img", "n2.img", "n3.img"})
        locks.push_back(fileio::NameLockPath(folder / name));
    EXPECT_EQ(fileio::SettleDeadNameLocks(folder.Path(), locks), 1);
    std::set<std::string> lockFolders;
    for (const std::string &name : NamesIn(folder.Path()))
        if (EndsWith(name, "~qtx.lock/"))
            lockFolders.insert(name);
    EXPECT_EQ(lockFolders,
              (std::set<std::string>{fileio::FileNameOf(locks[0]) + "/", fileio::FileNameOf(locks[2]) + "/"}));
    EXPECT_TRUE(mine.Owns(folder / "n1.img"));
    mine.ReleaseAll();
}

// A lock whose owner file cannot be read (here a link, which a lock's
// owner file never is) tells nothing of its writer: it stays after the
// writer's journal and set are settled, and goes once the file reads.
TEST_F(NameLocksTest, ALockWhoseOwnerCannotBeReadStaysUntilItReads)
{
    ASSERT_TRUE(KilledWriterAt("claim", "/n1.img")) << "the writer did not reach its step";
    const std::string lockPath = fileio::NameLockPath(folder / "n1.img");
    const std::string lock = fileio::FileNameOf(lockPath), owner = lockPath + "/" + fileio::kNameLockOwner;
    ASSERT_EQ(::unlink(owner.c_str()), 0);
    ASSERT_EQ(::symlink("elsewhere", owner.c_str()), 0);
    const std::set<std::string> onlyTheLock = {lock + "/", lock + "/" + fileio::kNameLockOwner};
    const LeaseScope lease(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (NamesIn(folder.Path()) != onlyTheLock && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fileio::RecoverFolder(folder.Path());
    }
    ASSERT_EQ(NamesIn(folder.Path()), onlyTheLock) << "the killed writer's set settled, its lock kept";
    fileio::RecoverFolder(folder.Path());
    EXPECT_EQ(NamesIn(folder.Path()), onlyTheLock);
    ASSERT_EQ(::unlink(owner.c_str()), 0);
    fileio::RecoverFolder(folder.Path());
    EXPECT_EQ(NamesIn(folder.Path()), std::set<std::string>{}) << "a lock without owner nor live writer goes";
}

}  // namespace
