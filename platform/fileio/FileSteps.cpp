#include "FileSteps.h"

#include "ClaimedNames.h"
#include "DiskAbilities.h"
#include "FolderEntries.h"
#include "NameLocks.h"
#include "PublishWritten.h"
#include "StepRecording.h"
#include "WorkRemoval.h"
#include "WriterNames.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <utility>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fileio {

namespace {

std::atomic<long> g_armedAt{0};  // 0: nothing armed
std::atomic<long> g_steps{0};
std::atomic<int> g_error{0};
std::atomic<int> g_exitStatus{-1};  // >= 0: end the process instead of failing
std::atomic<bool> g_fired{false};
std::atomic<const char *> g_firedKind{nullptr};
std::atomic<long> g_stepDelayMicroseconds{0};
std::atomic<bool> g_syncsOff{false};
std::atomic<bool> g_noReplaceRenameMissing{false};
std::atomic<bool> g_hardLinksMissing{false};
std::atomic<bool> g_exclusiveCreateShared{false};

// Made when the library loads (see StagedFiles.cpp's hook); set by tests only.
std::function<void(const char *, const char *, const char *)> g_beforeEachStep;
std::function<void(const std::string &)> g_betweenLooks;
std::atomic<bool> g_stepHooked{false}, g_looksHooked{false};
// True on a thread while it runs a hook: the hook's own steps and looks are not hooked.
thread_local bool t_inHook = false;

class InHook {
public:
    InHook() { t_inHook = true; }
    ~InHook() { t_inHook = false; }
    InHook(const InHook &) = delete;
    InHook &operator=(const InHook &) = delete;
};

// True when a step's file is wanted by name (recorded or handed to the hook).
bool StepPathWanted() { return testing::RecordingSteps() || g_stepHooked.load(std::memory_order_relaxed); }

// Counts one step of the given kind on path (to: a rename's or link's new
// name); true when this step is to fail (errno is then set).
bool StepFails(const char *kind, const char *path, const char *to = nullptr)
{
    testing::RecordStep(kind, path, to);
    if (g_stepHooked.load(std::memory_order_relaxed) && !t_inHook) {
        const InHook guard;
        g_beforeEachStep(kind, path ? path : "", to ? to : "");
    }
    if (const long delay = g_stepDelayMicroseconds.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
    if (g_armedAt.load(std::memory_order_relaxed) == 0)
        return false;
    const long step = ++g_steps;
    if (step != g_armedAt.load())
        return false;
    g_fired = true;
    g_firedKind = kind;
    // Ended as a kill would end it: by the kernel, with nothing run at the
    // exit (the race checker's _exit would report the threads left running
    // and change the status).
    if (g_exitStatus.load() >= 0)
        ::syscall(SYS_exit_group, g_exitStatus.load());
    errno = g_error.load();
    return true;
}

int Result(int rc) { return rc == 0 ? 0 : errno; }

}  // namespace

ssize_t Write(int fd, const void *data, std::size_t count)
{
    if (StepFails("write", StepPathWanted() ? testing::DescriptorPath(fd).c_str() : nullptr))
        return -1;
    return ::write(fd, data, count);
}

int WriteAll(int fd, const void *data, std::size_t count)
{
    const char *p = static_cast<const char *>(data);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = Write(fd, p + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int Sync(int fd)
{
    if (StepFails("sync", StepPathWanted() ? testing::DescriptorPath(fd).c_str() : nullptr))
        return errno;
    if (testing::SyncsOff())
        return 0;
    return ::fsync(fd) != 0 && errno != EINVAL ? errno : 0;
}

int Rename(const char *from, const char *to)
{
    if (StepFails("rename", from, to))
        return errno;
    return Result(::rename(from, to));
}

namespace {

// The answers of a link(2) on a file system without hard links.
bool NoHardLinks(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS; }

// Where the file system has no rename that refuses to replace: a link fails
// where to exists, then the work name goes.  Two steps, so a kill can land
// between them; the next reader then finds both names on one file and
// undoes the set (UndoJournal).  A work name that will not go takes the link
// back, so that no caller ever holds a file under two names; one gone
// already (ENOENT, as a retried NFS call may answer) leaves the file named once.
int LinkThenUnlink(const char *from, const char *to, const std::function<int()> *setJournalLasting, NameLocks *locks)
{
    if (const int err = Link(from, to)) {
        if (!NoHardLinks(err) && !FailedForWantOfHardLinks(to, err))
            return err;
        return setJournalLasting ? RenameOverSetClaim(from, to, *setJournalLasting, *locks)
                                 : RenameOverClaim(from, to);
    }
    const int err = RemoveWhenFree(from);
    if (err && err != ENOENT)
        ::unlink(to);
    return err == ENOENT ? 0 : err;
}

}  // namespace

namespace {

int RenameNoReplaceRecorded(const char *from, const char *to, const std::function<int()> *setJournalLasting,
                            NameLocks *locks)
{
    if (g_noReplaceRenameMissing.load(std::memory_order_relaxed))
        return LinkThenUnlink(from, to, setJournalLasting, locks);
    if (StepFails("rename", from, to))
        return errno;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && !FailedForWantOfNoReplaceRename(to, err))
        return err;
    return LinkThenUnlink(from, to, setJournalLasting, locks);
}

}  // namespace

int RenameNoReplace(const char *from, const char *to)
{
    return RenameNoReplaceRecorded(from, to, nullptr, nullptr);
}

int RenameNoReplaceInSet(const char *from, const char *to, const std::function<int()> &journalLasting,
                         NameLocks &locks)
{
    return RenameNoReplaceRecorded(from, to, &journalLasting, &locks);
}

int Link(const char *from, const char *to)
{
    if (StepFails("link", from, to))
        return errno;
    if (g_hardLinksMissing.load(std::memory_order_relaxed))
        return EPERM;
    return Result(::link(from, to));
}

int CreateExclusive(const char *path, mode_t mode, struct stat *made)
{
    if (StepFails("claim", path))
        return errno;
    const int exclusive = g_exclusiveCreateShared.load(std::memory_order_relaxed) ? 0 : O_EXCL;
    const int fd = ::open(path, O_WRONLY | O_CREAT | exclusive | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    const int err = ::fstat(fd, made) == 0 ? 0 : errno;
    ::close(fd);
    if (err)
        ::unlink(path);
    return err;
}

int Unlink(const char *path)
{
    if (StepFails("unlink", path))
        return errno;
    return Result(::unlink(path));
}

int MakeDir(const char *path, mode_t mode)
{
    if (StepFails("mkdir", path))
        return errno;
    return Result(::mkdir(path, mode));
}

int RemoveDir(const char *path)
{
    if (StepFails("rmdir", path))
        return errno;
    return Result(::rmdir(path));
}

int SyncFolder(const std::string &folder)
{
    if (StepFails("sync folder", folder.empty() ? "." : folder.c_str()))
        return errno;
    if (testing::SyncsOff())
        return 0;
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = ::fsync(fd) == 0 ? 0 : errno;
    if (err == EINVAL || err == ENOTSUP || err == EBADF)
        err = 0;
    ::close(fd);
    return err;
}

std::string TemporaryName(const std::string &path, int n)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, name) + WorkFileName(path.substr(name), n, ".tmp");
}

int CreateTemporaryBeside(const std::string &path, mode_t mode, std::string *temp)
{
    for (int n = 0; n < 1000; ++n) {
        *temp = TemporaryName(path, n);
        int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    temp->clear();
    errno = err;
    return -1;
}

bool IsDeadWritersTemporary(const std::string &path) { return IsAbandonedWorkFile(path, ".tmp"); }

bool IsWritersWorkFile(const std::string &name)
{
    return ParseWorkFileName(name, ".tmp") || ParseWorkFileName(name, ".journal")
           || ParseWorkFileName(name, kClaimSuffix) || ParseWorkFileName(name, ".scratch")
           || ParseWorkFileName(name, kTakenSuffix) || IsNameLockName(name)
           || name == kNameLockOwner;
}

int RemoveDeadWritersTemporaries(const std::string &folder, int *error)
{
    // Claims first: an empty claim is told by its work file still being there.
    int removed = UndoDeadClaims(folder);
    int ignored = 0;
    int &failure = error ? *error : ignored;
    const std::string prefix = EntryPrefix(folder);
    std::vector<std::string> names, locks;
    if ((failure = ReadFolderNames(prefix, names)) != 0)
        return removed;
    for (const std::string &name : names) {
        const std::string path = prefix + name;
        if (IsDeadWritersTemporary(path) && RemoveLeftover(path))
            ++removed;
        else if (IsNameLockName(name))
            locks.push_back(path);
    }
    // The claims settled, the locks no live writer's claim names go.
    return removed + SettleDeadNameLocks(folder, locks);
}

bool RemoveLeftover(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && RemoveWorkFile(path, false) == 0;
}

int WriteSyncAndClose(int fd, const std::string &text)
{
    int err = WriteAll(fd, text.data(), text.size());
    if (!err)
        err = Sync(fd);
    if (::close(fd) != 0 && !err)
        err = errno;
    return err;
}

int ReplaceFileWith(const std::string &path, const std::string &text, mode_t mode)
{
    std::string temp;
    int fd = CreateTemporaryBeside(path, mode, &temp);
    if (fd < 0)
        return errno;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);
    int err = WriteSyncAndClose(fd, text);
    if (!err)
        err = Rename(temp.c_str(), path.c_str());
    if (err)
        RemoveWorkFile(temp, false);
    return err;
}

namespace testing {

void ArmFailure(long n, int error)
{
    Disarm();
    g_error = error;
    g_armedAt = n;
}

void ArmExit(long n, int status)
{
    Disarm();
    g_exitStatus = status;
    g_armedAt = n;
}

void Disarm()
{
    g_armedAt = 0;
    g_steps = 0;
    g_error = 0;
    g_exitStatus = -1;
    g_fired = false;
    g_firedKind = nullptr;
}

long StepsTaken() { return g_steps.load(); }

void SetStepDelay(long microseconds) { g_stepDelayMicroseconds = microseconds; }

void SetSyncsOff(bool off) { g_syncsOff = off; }

bool SyncsOff() { return g_syncsOff.load(std::memory_order_relaxed); }

void SetNoReplaceRenameMissing(bool missing) { g_noReplaceRenameMissing = missing; }

bool NoReplaceRenameMissing() { return g_noReplaceRenameMissing.load(std::memory_order_relaxed); }

void SetHardLinksMissing(bool missing) { g_hardLinksMissing = missing; }

bool HardLinksMissing() { return g_hardLinksMissing.load(std::memory_order_relaxed); }

void SetExclusiveCreateShared(bool shared) { g_exclusiveCreateShared = shared; }

void RunBeforeEachStep(std::function<void(const char *kind, const char *path, const char *to)> hook)
{
    g_stepHooked = false;
    g_beforeEachStep = std::move(hook);
    g_stepHooked = static_cast<bool>(g_beforeEachStep);
}

void RunBetweenLooks(std::function<void(const std::string &path)> hook)
{
    g_looksHooked = false;
    g_betweenLooks = std::move(hook);
    g_looksHooked = static_cast<bool>(g_betweenLooks);
}

void BetweenLooks(const std::string &path)
{
    if (!g_looksHooked.load(std::memory_order_relaxed) || t_inHook)
        return;
    const InHook guard;
    g_betweenLooks(path);
}

bool Fired() { return g_fired.load(); }

std::string FiredKind()
{
    const char *kind = g_firedKind.load();
    return kind ? kind : "";
}

}  // namespace testing

}  // namespace fileio
