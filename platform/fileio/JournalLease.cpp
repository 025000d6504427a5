#include "JournalLease.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "BusyRetry.h"
#include "ClaimedNames.h"
#include "ClientListingLag.h"
#include "DiskAbilities.h"
#include "FileSteps.h"
#include "FolderEntries.h"
#include "GivenSpan.h"
#include "JournalText.h"
#include "PublishWritten.h"
#include "ScratchFolders.h"
#include "StartThread.h"
#include "WorkRemoval.h"
#include "WriterNames.h"

namespace fileio {

namespace {

constexpr double kDefaultLeaseSeconds = 120;
// The stem of the scratch folders DiskNow makes.
constexpr char kClockStem[] = "clock";

// The disk's time now: the modification time it gives a folder made now (a
// scratch folder of this process, gone again at once; a file would be held
// open for a moment, and a share cannot remove a file held open).  False
// when nothing can be made there.
bool DiskNow(const std::string &folder, struct timespec *now)
{
    for (int n = 0; n < 100; ++n) {
        const std::string probe = folder + WorkFileName(kClockStem, n, kScratchSuffix);
        if (::mkdir(probe.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        struct stat st;
        const bool dated = ::lstat(probe.c_str(), &st) == 0;
        // A share's client may refuse it for a moment (smbnetfs: EIO under
        // load; EBUSY while another computer looks into it).
        RetriedWhile(EIO, std::chrono::seconds(3), [&] {
            return RetriedWhileBusy(probe, [&] { return ::rmdir(probe.c_str()) == 0 ? 0 : errno; });
        });
        *now = st.st_mtim;
        return dated;
    }
    return false;
}

long long InNanoseconds(const struct timespec &t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// The time since the latest of paths was written, by their modification
// times alone against the clock of the first one's disk.  Never by a change
// time: a share's client may make it up (kio-fuse gives the moment of the
// look, so that a dead writer's journal or claim would never age), and
// every renewal dates a modification (a time set to now, a new mark, a
// journal written).  False when the first cannot be read or the clock
// cannot be asked; *missing tells whether one of the others was gone.
bool AgeOfLatest(const std::vector<std::string> &paths, long long *nanoseconds, bool *missing = nullptr)
{
    long long latest = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        struct stat st;
        if (::lstat(paths[i].c_str(), &st) == 0) {
            latest = std::max(latest, InNanoseconds(st.st_mtim));
        } else if (i == 0) {
            return false;
        } else if (missing && errno == ENOENT) {
            *missing = true;
        }
    }
    struct timespec now;
    if (!DiskNow(FolderPart(paths.front()), &now))
        return false;
    *nanoseconds = InNanoseconds(now) - latest;
    return true;
}

// The marks a writer renews journal's lease with where its disk keeps no
// time set (work files named from the journal's name), as a listing of its
// folder shows them now; false when the folder cannot be read.
bool ListMarks(const std::string &journal, std::vector<std::string> *marks)
{
    const std::string prefix = EntryPrefix(FolderPart(journal));
    const std::string start = WorkFileNamePrefix(FileNameOf(journal));
    std::vector<std::string> names;
    if (ReadFolderNames(prefix, names) != 0)
        return false;
    for (const std::string &name : names)
        if (name.compare(0, start.size(), start) == 0 && ParseWorkFileName(name, ".tmp"))
            marks->push_back(prefix + name);
    return true;
}

// The time since journal's lease was last renewed as a reader elsewhere
// finds it, by its disk's clock: the youngest of the journal and the marks
// its folder lists.  A mark removed between the listing and the look was
// replaced by a younger one: the folder is looked at again.  False when it
// cannot be told (the journal gone, its folder not writable).
bool LeaseAgeOnItsDisk(const std::string &journal, long long *nanoseconds)
{
    for (int look = 0;; ++look) {
        std::vector<std::string> paths{journal};
        if (!ListMarks(journal, &paths))
            return false;
        bool replaced = false;
        if (!AgeOfLatest(paths, nanoseconds, &replaced))
            return false;
        if (!replaced || look == 3)
            return true;
    }
}

bool LeaseRanOut(const std::string &path)
{
    // The journal alone first: a folder is listed only for an old one.  A
    // client that lists the writer's new marks late (kio-fuse) shows a live
    // writer's last mark up to its lag old: run out only after lease + lag.
    const long long lease = JournalLeaseNanoseconds() + ClientListingLagNanoseconds(FolderPart(path));
    long long age = 0;
    return AgeOfLatest({path}, &age) && age >= lease && LeaseAgeOnItsDisk(path, &age) && age >= lease;
}

std::atomic<bool> g_renewalsRefused{false};
std::atomic<bool> g_timeSetsRefused{false};

// Writes a new mark for journal (a work file named from the journal's
// name, holding its text, flushed): the disk dates it as any file made now.
// 0 or the errno.  Plain calls, never the file layer's steps: a renewal
// runs beside the writer's own steps and is none of them.
int PutMark(const std::string &journal, const std::string &text, int *next, std::string *mark)
{
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        *mark = TemporaryName(journal, (*next)++);
        fd = ::open(mark->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int err = 0;
    for (std::size_t done = 0; !err && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            err = errno;
        else if (n == 0)
            err = EIO;
    }
    if (!err && ::fsync(fd) != 0 && errno != EINVAL)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (err)
        RemoveWorkFile(*mark, false);
    return err;
}

}  // namespace

long long JournalLeaseNanoseconds() { return GivenNanoseconds("QTX_JOURNAL_LEASE_SECONDS", kDefaultLeaseSeconds); }

JournalLease::~JournalLease() { DropAll(); }

int JournalLease::Keep(const std::string &journal, const std::string &text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_thread.joinable()) {
        // A journal nobody renews would read as a dead writer's to another
        // computer within the lease, while this set still names files.
        std::optional<std::thread> started = threads::StartThread([this] { Renew(); });
        if (!started)
            return EAGAIN;
        m_thread = std::move(*started);
    }
    // Just written: the disk dated it now.
    m_journals[journal] = Kept{text, std::chrono::steady_clock::now(), false};
    // The disk probe, where this process has not asked this disk yet, runs
    // on a thread of its own: renewals never wait for it.  (Not started, the
    // renewals keep to marks.)
    if (!m_prober.joinable() && !KnownAbilitiesOfDisk(FolderForAbilities(journal)).probed) {
        const std::string folder = FolderForAbilities(journal);
        if (std::optional<std::thread> started = threads::StartThread([folder] { AbilitiesOfDisk(folder); }))
            m_prober = std::move(*started);
    }
    return 0;
}

int JournalLease::Holds()
{
    const auto half = std::chrono::nanoseconds(JournalLeaseNanoseconds() / 2);
    std::lock_guard<std::mutex> guard(m_lock);
    const auto now = std::chrono::steady_clock::now();
    for (const auto &[journal, kept] : m_journals)
        if (kept.gone || now - kept.young >= half)
            return ENOLCK;
    return 0;
}

void JournalLease::DropAll()
{
    // The thread ends with the last journal: a set kept after Publish
    // holds none.
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_journals.clear();
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_prober.joinable())
        m_prober.join();
    // No renewal runs now: the marks go (one the share will not let go for
    // a while is cleared by readers as a dead writer's lease work).
    for (auto &[journal, renewal] : m_renewals)
        for (const std::string &mark : renewal.marks)
            RemoveWorkFile(mark, false);
    m_renewals.clear();
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = false;
}

void JournalLease::RenewOnce(const std::string &journal, const std::string &text)
{
    Renewal &renewal = m_renewals[journal];
    if (!renewal.decided) {
        // What the probe found, if it has run: a time set to now that the
        // disk dates by its own clock renews the journal itself, as every
        // reader of every version judges it; elsewhere marks beside it do.
        // Never the probe itself, nor a wait for it (a slow share's probe
        // may take longer than half the lease): until its answer is known,
        // marks renew the lease (on any disk a new file is dated now).
        const DiskAbilities disk = KnownAbilitiesOfDisk(FolderForAbilities(journal));
        if (disk.probed) {
            renewal.decided = true;
            renewal.byMarks = renewal.byMarks || !disk.setsTimeToNow;
        }
    }
    if (renewal.decided && !renewal.byMarks) {
        if (!g_timeSetsRefused.load() && ::utimensat(AT_FDCWD, journal.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0) {
            // The marks made before the probe's answer are no longer needed
            // (one the share holds for a moment goes at a later renewal).
            std::vector<std::string> kept;
            for (const std::string &mark : renewal.marks)
                if (::unlink(mark.c_str()) != 0 && errno != ENOENT)
                    kept.push_back(mark);
            renewal.marks = std::move(kept);
            return;
        }
        renewal.byMarks = true;
    }
    // A journal gone was settled by a reader that took this writer for
    // dead: no mark may stand for it.
    struct stat st;
    if (::lstat(journal.c_str(), &st) != 0)
        return;
    std::string mark;
    if (PutMark(journal, text, &renewal.next, &mark) != 0)
        return;
    renewal.marks.push_back(mark);
    // The older marks go once a new one stands; one the share holds for a
    // moment (EBUSY) goes at a later renewal.
    std::vector<std::string> kept{mark};
    for (std::size_t i = 0; i + 1 < renewal.marks.size(); ++i)
        if (::unlink(renewal.marks[i].c_str()) != 0 && errno != ENOENT)
            kept.insert(kept.end() - 1, renewal.marks[i]);
    renewal.marks = std::move(kept);
}

void JournalLease::Renew()
{
    const auto every = std::chrono::nanoseconds(std::max<long long>(5000000, JournalLeaseNanoseconds() / 24));
    std::unique_lock<std::mutex> guard(m_lock);
    while (!m_wake.wait_for(guard, every, [this] { return m_stop; })) {
        struct Seen {
            std::string journal, text;
            bool gone = false, dated = false;
            std::chrono::steady_clock::time_point young;
        };
        std::vector<Seen> seen;
        for (const auto &[journal, kept] : m_journals)
            seen.push_back({journal, kept.text, false, false, {}});
        // The disk is asked without the lock: Holds and DropAll answer at
        // once, and DropAll's join waits for the renewal under way.
        guard.unlock();
        for (Seen &one : seen) {
            if (!g_renewalsRefused.load())
                RenewOnce(one.journal, one.text);
            // Whatever the renewal answered, the lease's age as its readers
            // will judge it tells whether it holds.
            // The journal and this writer's newest mark are what a reader's
            // look finds youngest: the folder need not be listed.
            const auto renewal = m_renewals.find(one.journal);
            std::vector<std::string> paths{one.journal};
            if (renewal != m_renewals.end() && !renewal->second.marks.empty())
                paths.push_back(renewal->second.marks.back());
            struct stat st;
            long long age = 0;
            one.gone = ::lstat(one.journal.c_str(), &st) != 0 && errno == ENOENT;
            one.dated = !one.gone && AgeOfLatest(paths, &age);
            one.young = std::chrono::steady_clock::now() - std::chrono::nanoseconds(std::max(0LL, age));
            // A time set that answered 0 but was not dated now (a share's
            // client keeping 1970): marks from the next renewal on.
            if (one.dated && renewal != m_renewals.end() && age > JournalLeaseNanoseconds() / 4)
                renewal->second.byMarks = true;
        }
        guard.lock();
        for (const Seen &one : seen) {
            const auto kept = m_journals.find(one.journal);
            if (kept == m_journals.end())
                continue;
            // Gone as this look saw it: a share's client may answer one look
            // with ENOENT for a moment, and a journal that stays gone is no
            // longer seen young, so its lease runs out at half its time anyway.
            kept->second.gone = one.gone;
            if (one.dated)
                kept->second.young = std::max(kept->second.young, one.young);
        }
    }
}

bool AgeOnItsDisk(const std::string &path, long long *nanoseconds) { return AgeOfLatest({path}, nanoseconds); }

namespace {

// Whether the work file at path, named with suffix, was left by a writer
// that is gone; leased tells whether another computer's lease applies to it.
bool IsAbandonedLeased(const std::string &path, const char *suffix, const std::function<bool()> &leased)
{
    WorkFileWriter writer;
    if (!ParseWorkFileName(FileNameOf(path), suffix, &writer))
        return false;
    if (writer.host != ThisHost() && leased() && LeaseRanOut(path))
        return true;
    return IsAbandonedWorkFile(path, suffix);
}

}  // namespace

bool IsAbandonedJournal(const std::string &path)
{
    return IsAbandonedLeased(path, kJournalSuffix, [&] { return IsLeasedJournal(path); });
}

bool IsAbandonedClaimJournal(const std::string &path)
{
    // A claim's journal stands for one rename only, written just before it
    // by a writer of any version: one untouched for the lease has no writer.
    return IsAbandonedLeased(path, kClaimSuffix, [] { return true; });
}

bool IsAbandonedLeaseWork(const std::string &path)
{
    const std::string name = FileNameOf(path);
    const char *suffix = nullptr;
    if (name.find(std::string(kJournalSuffix) + "~") != std::string::npos)
        suffix = ".tmp";
    else if (name.rfind(std::string(".") + kClockStem + "~", 0) == 0
             || name.rfind(std::string(".") + kDiskProbeStem + "~", 0) == 0)
        suffix = kScratchSuffix;
    return suffix && IsAbandonedLeased(path, suffix, [] { return true; });
}

namespace testing {
void SetRenewalsRefused(bool refused) { g_renewalsRefused = refused; }
void SetTimeSetsRefused(bool refused) { g_timeSetsRefused = refused; }
}  // namespace testing

}  // namespace fileio
