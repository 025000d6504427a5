#include "JournalLease.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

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

// The disk's time now: the modification time it gives a folder made now (a
// scratch folder of this process, gone again at once; a file would be held
// open for a moment, and a share cannot remove a file held open).  False
// when nothing can be made there.
bool DiskNow(const std::string &folder, struct timespec *now)
{
    for (int n = 0; n < 100; ++n) {
        const std::string probe = folder + WorkFileName("clock", n, kScratchSuffix);
        if (::mkdir(probe.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        struct stat st;
        const bool dated = ::lstat(probe.c_str(), &st) == 0;
        ::rmdir(probe.c_str());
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

}  // namespace

long long JournalLeaseNanoseconds() { return GivenNanoseconds("QTX_JOURNAL_LEASE_SECONDS", kDefaultLeaseSeconds); }

JournalLease::~JournalLease() { DropAll(); }

int JournalLease::Keep(const std::string &journal)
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
    m_journals.insert(journal);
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
    while (!m_wake.wait_for(guard, every, [this] { return m_stop; }))
        for (const std::string &journal : m_journals)
            ::utimensat(AT_FDCWD, journal.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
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

}  // namespace fileio
