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
#include "FileSteps.h"
#include "GivenSpan.h"
#include "JournalText.h"
#include "PublishWritten.h"
#include "ScratchFolders.h"
#include "StartThread.h"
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
            return RetriedWhileBusy([&] { return ::rmdir(probe.c_str()) == 0 ? 0 : errno; });
        });
        *now = st.st_mtim;
        return dated;
    }
    return false;
}

bool LeaseRanOut(const std::string &path)
{
    long long age = 0;
    return AgeOnItsDisk(path, &age) && age >= JournalLeaseNanoseconds();
}

std::atomic<bool> g_renewalsRefused{false};

// Writes text whole to a new work file beside journal (named from the
// journal's own name), flushed, and renames it over the journal: 0 or the
// errno.  Plain calls, never the file layer's steps: a renewal runs beside
// the writer's own steps and is none of them.  A rename the share refuses
// while another computer reads the journal (EBUSY) is tried again for a
// while, until stopping() says the lease ends.  The journal is never left
// missing or in part: the old one stands until the whole new one replaces it.
int RenewOnce(const std::string &journal, const std::string &text, const std::function<bool()> &stopping)
{
    std::string temp;
    int fd = -1;
    for (int n = 0; n < 100 && fd < 0; ++n) {
        temp = TemporaryName(journal, n);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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
    // A journal gone was settled by a reader that took this writer for
    // dead: a renewal must not bring it back.
    struct stat st;
    if (!err && ::lstat(journal.c_str(), &st) != 0)
        err = errno;
    if (!err)
        err = RetriedWhileBusy([&] {
            if (stopping())
                return ECANCELED;
            return ::rename(temp.c_str(), journal.c_str()) == 0 ? 0 : errno;
        });
    if (err)
        ::unlink(temp.c_str());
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
    std::lock_guard<std::mutex> guard(m_lock);
    m_stop = false;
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
                RenewOnce(one.journal, one.text, [this] {
                    std::lock_guard<std::mutex> stopping(m_lock);
                    return m_stop;
                });
            // Whatever the renewal answered, the journal's age as its
            // readers will judge it tells whether the lease holds.
            struct stat st;
            long long age = 0;
            one.gone = ::lstat(one.journal.c_str(), &st) != 0 && errno == ENOENT;
            one.dated = !one.gone && AgeOnItsDisk(one.journal, &age);
            one.young = std::chrono::steady_clock::now() - std::chrono::nanoseconds(std::max(0LL, age));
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

bool AgeOnItsDisk(const std::string &path, long long *nanoseconds)
{
    struct stat st;
    struct timespec now;
    if (::lstat(path.c_str(), &st) != 0 || !DiskNow(FolderPart(path), &now))
        return false;
    auto inNanoseconds = [](const struct timespec &t) {
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    };
    // The change time counts too: a renewal or a rename may set it alone.
    *nanoseconds = inNanoseconds(now) - std::max(inNanoseconds(st.st_mtim), inNanoseconds(st.st_ctim));
    return true;
}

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
    else if (name.rfind(std::string(".") + kClockStem + "~", 0) == 0)
        suffix = kScratchSuffix;
    return suffix && IsAbandonedLeased(path, suffix, [] { return true; });
}

namespace testing {
void SetRenewalsRefused(bool refused) { g_renewalsRefused = refused; }
}  // namespace testing

}  // namespace fileio
