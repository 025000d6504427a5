// A study folder on a network disk that two workstations use at once: while
// a child process (another computer, or this one) copies studies into it and
// moves another there, this process lists the folder again and again with a
// real scan, as a workstation does, also where a listing outlasts a study's
// publishing (a large folder).  Every listing shows whole studies only, each
// once; all end whole with one saver each; files of users that merely look
// like work files survive; and a writer killed half-way has its work cleared
// by the next scan at once when it ran here, and only once old when it ran
// on another computer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CompanionTestStdy.h"
#include "FileSteps.h"
#include "StudyFactory.h"
#include "TestFolder.h"
#include "WriterNames.h"
#include "support/SharedFolderSeries.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;
using fileio::testing::GonePid;
using study_walk::Listed;
using study_walk::StateOf;
using namespace shared_series;

namespace {

// Each file step of the writer waits this long, as on a network disk.
constexpr long kStepDelayMicroseconds = 4000;
// Time limits far above what any run needs, even on a loaded machine under
// the sanitizers: reaching one is a hang.
constexpr auto kRunLimit = std::chrono::seconds(120);
constexpr int kKilledStatus = 77;
// The writer child's exit status: these bits for failed operations.
constexpr int kCopyFailed = 1, kMoveFailed = 2, kWriterThrew = 4;

// The child's wait status once it ends within the limit (its pidfd turns
// readable then); else it is killed, reaped, and -1 returned.
int WaitForChild(pid_t child, std::chrono::milliseconds limit)
{
    int status = 0;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (fd < 0)
        return ::waitpid(child, &status, 0) == child ? status : -1;  // bounded by the test's time-out then
    pollfd ended{fd, POLLIN, 0};
    int rc;
    while ((rc = ::poll(&ended, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    ::close(fd);
    if (rc == 1 && ::waitpid(child, &status, 0) == child)
        return status;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

// A child that plays a workstation writing into the folder (host "": this
// computer), every file step delayed.  It says through a pipe when it
// starts, and begins each operation only after a scan here has ended since
// the one before (ScanEnded), so that scans run through all its work.  The
// object ends a child still running when it goes.
class Writer {
public:
    using Work = std::function<int(const std::function<void()> &awaitScan)>;

    Writer(const std::string &host, long delay, const Work &work)
    {
        int started[2], scans[2];
        if (::pipe2(started, O_CLOEXEC) != 0)
            return;
        // A socket, so that a scan's word to a writer that has ended raises no SIGPIPE.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, scans) != 0) {
            ::close(started[0]);
            ::close(started[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(started[0]);
            ::close(scans[1]);
            int rc = kWriterThrew;
            try {
                if (!host.empty())
                    fileio::testing::SetThisHost(host);
                fileio::testing::SetStepDelay(delay);
                const char go = 'g';
                if (::write(started[1], &go, 1) != 1)
                    ::_exit(kWriterThrew);
                rc = work([fd = scans[0]] {
                    char scan;
                    while (::read(fd, &scan, 1) < 0 && errno == EINTR) {
                    }
                });
            } catch (...) {
            }
            ::_exit(rc);
        }
        ::close(started[1]);
        ::close(scans[0]);
        m_started = started[0];
        m_scans = scans[1];
    }
    ~Writer()
    {
        CloseScans();
        if (m_started >= 0)
            ::close(m_started);
        if (m_pid > 0)
            WaitForChild(m_pid, std::chrono::milliseconds(0));
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    pid_t Pid() const { return m_pid; }
    // True once the writer has said it starts (false when it ended first).
    bool Started()
    {
        char go = 0;
        ssize_t n;
        while ((n = ::read(m_started, &go, 1)) < 0 && errno == EINTR) {
        }
        return n == 1 && go == 'g';
    }
    void ScanEnded()
    {
        const char scan = 's';
        // Full (the writer busy with an operation) or ended: nothing to say.
        if (m_scans >= 0 && ::send(m_scans, &scan, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        }
    }
    // No more scans to wait for: the writer goes on alone.
    void CloseScans()
    {
        if (m_scans >= 0)
            ::close(m_scans);
        m_scans = -1;
    }
    // The wait status once the writer ends within the limit, else -1 (it
    // is then killed).
    int Wait(std::chrono::milliseconds limit)
    {
        const int status = WaitForChild(m_pid, limit);
        m_pid = -1;
        return status;
    }
    // The wait status when the writer has ended, else nothing.
    std::optional<int> Ended()
    {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == 0 || (done < 0 && errno == EINTR))
            return std::nullopt;
        m_pid = -1;
        return done > 0 ? status : -1;
    }

private:
    pid_t m_pid = -1;
    int m_started = -1, m_scans = -1;
};

std::string ExitText(int status)
{
    if (status == -1)
        return "not waited for to its end (killed after the time limit)";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

bool HasJournal(const std::string &folder)
{
    for (const auto &entry : fs::directory_iterator(folder))
        if (fileio::ParseWorkFileName(entry.path().filename().string(), ".journal"))
            return true;
    return false;
}

struct WriterCase {
    const char *name;
    const char *host;  // "": the writer runs on this computer
    long stepDelay;    // microseconds
    int copies;        // studies copied in, one after another, before one is moved
    // Empty files already in the folder: each costs a listing a look, so that
    // a listing outlasts a study's publishing, as one of a large folder on a
    // network disk does.
    int emptyFiles;
    // How the folder names files: without a no-replace rename the writer
    // names each file by a link and an unlink, and scans meet both names on
    // one file; without hard links too, by a claim and a rename over it, and
    // scans meet empty claims.
    fileio::testing::RenameWay naming = fileio::testing::RenameWay::NoReplaceRename;
};

const WriterCase kWriters[] = {
    {"another computer", "ws-b", kStepDelayMicroseconds, 1, 0},
    {"this computer", "", kStepDelayMicroseconds, 1, 0},
    {"another computer, naming by link and unlink", "ws-b", kStepDelayMicroseconds, 1, 0,
     fileio::testing::RenameWay::LinkAndUnlink},
    {"another computer, naming by claim and rename", "ws-b", kStepDelayMicroseconds, 1, 0,
     fileio::testing::RenameWay::ClaimAndRename},
    // Each listing here outlasts a study's publishing, which may begin and
    // end while it runs; quicker steps and more copies give many such.
    {"another computer, into a large folder", "ws-b", 250, 8, 5000},
};

// Patients of the copied studies: saver names start with the first letters.
const char *const kCopiedPatients[] = {"Ames Ann", "Baker Ben", "Clark Cy", "Dunn Dee",
                                       "Evans Eve", "Fox Fay",   "Gray Gus", "Hill Hal"};

}  // namespace

// Outside the unnamed namespace: the tests derive from it.
class StudySharedFolder : public ::testing::Test {
protected:
    void SetUp() override { saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy"); }
    void TearDown() override
    {
        fileio::testing::Disarm();
        fileio::testing::SetClockAhead(0);
        SetStudyClassName(STUDY_TYPE_IFILE, saved);
    }

    const char *saved = nullptr;
};

TEST_F(StudySharedFolder, ScansWhileAnotherWorkstationCopiesAndMovesListOnlyWholeStudies)
{
    for (const WriterCase &c : kWriters) {
        SCOPED_TRACE(std::string("writer on ") + c.name);
        const fileio::testing::RenameWayScope renames(c.naming);
        ASSERT_LE(static_cast<std::size_t>(c.copies), std::size(kCopiedPatients));
        TempFolder moveSource("shared_move_src"), sharedFolder("shared");
        const std::string shared = sharedFolder.path().string();
        std::vector<std::unique_ptr<TempFolder>> copySources;
        std::vector<std::string> copySavers, whole;
        for (int n = 0; n < c.copies; ++n) {
            copySources.push_back(std::make_unique<TempFolder>("shared_copy_src"));
            const std::string folder = copySources.back()->path().string();
            copySavers.push_back(MakeSeries(folder, "copy" + std::string(1, static_cast<char>('a' + n)),
                                            kCopiedPatients[n]));
        }
        const std::string moveSaver = MakeSeries(moveSource.path().string(), "move", "Mover Bob");
        std::vector<std::string> copyFolders;
        for (const auto &folder : copySources)
            copyFolders.push_back(folder->path().string());
        const Files copiesBefore = ByName(StateOf(copyFolders, true));
        const study_walk::FolderState moveBefore = StateOf({moveSource.path().string()}, true);
        ASSERT_EQ(moveBefore.size(), 2u * kSeriesImages + 1);
        Files expected = copiesBefore;
        expected.merge(ByName(moveBefore));
        for (const auto &folder : copySources) {
            const std::vector<std::string> listed = Listed(folder->path().string(), true);
            ASSERT_EQ(listed.size(), 1u);
            whole.push_back(listed.front());
        }
        const std::vector<std::string> moved = Listed(moveSource.path().string(), true);
        ASSERT_EQ(moved.size(), 1u);
        whole.push_back(moved.front());
        std::sort(whole.begin(), whole.end());

        // Users' own files named the way writers once named their work files,
        // after a process that is surely gone: no reader may take them.
        const std::string gone = std::to_string(GonePid());
        const Files lookAlikes = {
            {"copya10.cth." + gone + ".1.tmp", "a user's copy of an image\n"},
            {"worklist." + gone + ".0.tmp", "Ames Ann\nMover Bob\n"},
            {".staged." + gone + ".0.journal", std::string("notes\0of a user\0", 16)},
        };
        for (const auto &[name, bytes] : lookAlikes)
            WriteText(sharedFolder.file(name), bytes);
        expected.insert(lookAlikes.begin(), lookAlikes.end());
        for (int n = 0; n < c.emptyFiles; ++n)
            WriteText(sharedFolder.file("empty" + std::to_string(n)), "");

        Writer writer(c.host, c.stepDelay, [&](const std::function<void()> &awaitScan) {
            int rc = 0;
            for (const std::string &saver : copySavers) {
                awaitScan();
                if (!RunStudyOperation(StudyOperation::Copy, saver, shared))
                    rc |= kCopyFailed;
            }
            awaitScan();
            if (!RunStudyOperation(StudyOperation::Move, moveSaver, shared))
                rc |= kMoveFailed;
            return rc;
        });
        ASSERT_GT(writer.Pid(), 0) << "fork";
        ASSERT_TRUE(writer.Started()) << "the writer ended before it started";

        // This workstation lists the folder until the writer has ended.
        std::vector<std::vector<std::string>> listings;
        int scansWhileWriting = 0, scansMeetingASet = 0;
        std::optional<int> status;
        const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
        while (!status && std::chrono::steady_clock::now() < deadline) {
            const bool setInFlight = HasJournal(shared);
            listings.push_back(Listed(shared, true));
            writer.ScanEnded();
            status = writer.Ended();
            if (!status) {
                ++scansWhileWriting;
                scansMeetingASet += setInFlight ? 1 : 0;
            }
        }
        writer.CloseScans();
        if (!status)
            status = writer.Wait(std::chrono::milliseconds(0));
        std::printf("[ NOTE     ] writer on %s: %d scans while it wrote, %d of them begun with a set being "
                    "published\n", c.name, scansWhileWriting, scansMeetingASet);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "the writer: " << ExitText(*status) << " (bits: 1 a copy failed, 2 the move failed, 4 threw)";
        EXPECT_GE(scansWhileWriting, 3) << "the scans did not overlap the writer's work";

        for (std::size_t n = 0; n < listings.size(); ++n) {
            std::vector<std::string> listing = listings[n];
            std::sort(listing.begin(), listing.end());
            EXPECT_TRUE(std::adjacent_find(listing.begin(), listing.end()) == listing.end())
                << "scan " << n << " listed a study twice: " << testing::PrintToString(listing);
            for (const std::string &line : listing) {
                EXPECT_TRUE(std::binary_search(whole.begin(), whole.end(), line))
                    << "scan " << n << " listed " << line << ", no whole study";
            }
        }

        // Every study whole in the shared folder, byte for byte, one saver
        // each; the copies' sources untouched, the move's gone.
        auto sharedFiles = [&] {
            Files files = ByName(StateOf({shared}, true));
            std::erase_if(files,
                          [](const auto &file) { return file.first.starts_with("empty") && file.second.empty(); });
            return files;
        };
        EXPECT_EQ(Differences(sharedFiles(), expected), std::vector<std::string>{});
        EXPECT_EQ(Differences(ByName(StateOf(copyFolders, true)), copiesBefore), std::vector<std::string>{})
            << "the copied studies' sources";
        EXPECT_EQ(Differences(ByName(StateOf({moveSource.path().string()}, true)), Files{}), std::vector<std::string>{})
            << "the moved study's source";
        std::vector<std::string> last = Listed(shared, true);
        std::sort(last.begin(), last.end());
        EXPECT_EQ(last, whole);
        // Scans after the writer leave the users' files and the studies alone.
        EXPECT_EQ(Differences(sharedFiles(), expected), std::vector<std::string>{});
        for (const auto &[name, bytes] : EveryFile(shared))
            EXPECT_FALSE(fileio::IsWritersWorkFile(name)) << "left behind: " << name;
    }
}

// True when a final name in folder is one file with a work name: a name
// the link-and-unlink fallback gave, its work name not yet gone.
bool AFinalNameSharesItsFile(const std::string &folder)
{
    std::map<std::pair<dev_t, ino_t>, int> finals, work;
    for (const auto &entry : fs::directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0)
            continue;
        (fileio::IsWritersWorkFile(entry.path().filename().string()) ? work : finals)[{st.st_dev, st.st_ino}]++;
    }
    for (const auto &[file, count] : finals)
        if (work.count(file))
            return true;
    return false;
}

// True when a final name in folder is an empty file: a claim that the
// claim-and-rename way made, the file not yet renamed over it.
bool AFinalNameIsEmpty(const std::string &folder)
{
    for (const auto &entry : fs::directory_iterator(folder)) {
        struct stat st {};
        if (!fileio::IsWritersWorkFile(entry.path().filename().string()) && ::lstat(entry.path().c_str(), &st) == 0
            && S_ISREG(st.st_mode) && st.st_size == 0)
            return true;
    }
    return false;
}

// A writer killed while it gives a copied study its names leaves a half
// study: no scan lists it; one of this computer is known to be gone and its
// work is cleared at once, another computer's only once it has lain
// untouched for long (its process cannot be seen from here).  Where the
// folder has no no-replace rename, the kill falls between the link of a
// file's final name and the removal of its work name; where it has no hard
// links either, between a final name's empty claim and the rename over it.
TEST_F(StudySharedFolder, WorkOfAKilledWriterIsClearedAtOnceHereAndOnceOldFromAnotherComputer)
{
    for (const fileio::testing::RenameWay way : fileio::testing::kRenameWays) {
        SCOPED_TRACE(fileio::testing::RenameKind(way));
        const fileio::testing::RenameWayScope renames(way);
        TempFolder source("shared_kill_src"), scratch("shared_kill_count");
        const std::string saver = MakeSeries(source.path().string(), "copy", "Ames Ann");
        const study_walk::FolderState sourceBefore = StateOf({source.path().string()}, true);
        // The copy's steps, counted without a fault: its last are the names given
        // one by one (a rename; a link and an unlink; or a link tried, the
        // name's lock and its owner file, the claim and the rename over it,
        // the set's journal standing for the claims), the folder synced, the
        // locks given up (the owner file, then the lock, for each name) and
        // the journal removed, so a kill this many steps before its end falls
        // half-way through giving the names.
        fileio::testing::ArmFailure(LONG_MAX, EIO);
        ASSERT_TRUE(RunStudyOperation(StudyOperation::Copy, saver, scratch.path().string()));
        const long steps = fileio::testing::StepsTaken();
        fileio::testing::Disarm();
        const long half = static_cast<long>(sourceBefore.size()) / 2;
        using fileio::testing::RenameWay;
        const long killAt = way == RenameWay::NoReplaceRename ? steps - 1 - half
                            : way == RenameWay::LinkAndUnlink ? steps - 2 - 2 * half
                                                              : steps - 2 - 2 * static_cast<long>(sourceBefore.size()) - 5 * half;
        ASSERT_GT(killAt, 1);

        struct KilledCase {
            const char *name;
            const char *host;
            bool clearedAtOnce;
        };
        const KilledCase cases[] = {
            {"another computer", "ws-b", false},
            {"this computer", "", true},
        };
        for (const KilledCase &c : cases) {
            SCOPED_TRACE(std::string("writer on ") + c.name);
            TempFolder sharedFolder("shared_kill");
            const std::string shared = sharedFolder.path().string();
            Writer writer(c.host, 0, [&](const std::function<void()> &) {
                fileio::testing::ArmExit(killAt, kKilledStatus);
                return RunStudyOperation(StudyOperation::Copy, saver, shared) ? 0 : kCopyFailed;
            });
            ASSERT_GT(writer.Pid(), 0) << "fork";
            ASSERT_TRUE(writer.Started());
            const int status = writer.Wait(kRunLimit);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kKilledStatus)
                << "the writer was to end itself at step " << killAt << ": " << ExitText(status);

            // Half-way: some files under their final names, some still under
            // temporary ones, and the set's journal.
            const Files left = EveryFile(shared);
            const long finals = std::count_if(left.begin(), left.end(),
                                              [](const auto &f) { return !fileio::IsWritersWorkFile(f.first); });
            ASSERT_GT(finals, 0) << "the kill fell before any name was given";
            ASSERT_LT(finals, static_cast<long>(sourceBefore.size())) << "the kill fell after the last name";
            ASSERT_TRUE(HasJournal(shared));
            EXPECT_EQ(AFinalNameSharesItsFile(shared), way == RenameWay::LinkAndUnlink);
            EXPECT_EQ(AFinalNameIsEmpty(shared), way == RenameWay::ClaimAndRename);

            if (!c.clearedAtOnce) {
                // Young: the writer may be alive over there; nothing is touched
                // and nothing of the half study is listed.
                for (int scan = 0; scan < 3; ++scan) {
                    EXPECT_EQ(Listed(shared, true), std::vector<std::string>{}) << "scan " << scan;
                    EXPECT_EQ(Differences(EveryFile(shared), left), std::vector<std::string>{}) << "scan " << scan;
                }
                fileio::testing::SetClockAhead(fileio::kForeignWorkFileSeconds + 60);
            }
            EXPECT_EQ(Listed(shared, true), std::vector<std::string>{});
            EXPECT_EQ(Differences(EveryFile(shared), Files{}), std::vector<std::string>{})
                << "the half study was not cleared";
            fileio::testing::SetClockAhead(0);
            EXPECT_EQ(Differences(ByName(StateOf({source.path().string()}, true)), ByName(sourceBefore)),
                      std::vector<std::string>{});
        }
    }
}

// Where a saver this process's scan wrote and another (a copy's, put there
// as the scan looked) name the same images, the other stays, though the
// scan's comes first by name, and the scan's goes at once; the study is
// listed once, from the other.
TEST_F(StudySharedFolder, AScansOwnSaverYieldsToAnotherNamingTheSameImages)
{
    TempFolder folder("shared_tie");
    const std::string path = folder.path().string();
    const std::string scans = shared_series::MakeSeries(path, "tie", "Tie Case", 3);
    const std::string copys = path + "/zz-copied.qvm";
    ASSERT_LT(std::filesystem::path(scans).filename().string(), "zz-copied.qvm");
    std::filesystem::copy_file(scans, copys);
    const std::vector<std::string> listed = Listed(path, true);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], "Tie Case|1|single|3 files");
    EXPECT_TRUE(std::filesystem::exists(copys));
    EXPECT_FALSE(std::filesystem::exists(scans));
    EXPECT_EQ(Listed(path, true), listed);
    EXPECT_TRUE(std::filesystem::exists(copys));
}
