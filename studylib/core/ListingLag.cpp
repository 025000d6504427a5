#include "ListingLag.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "ClientListingLag.h"
#include "FileSteps.h"
#include "FreshLook.h"
#include "PublishWritten.h"
#include "PathUtils.h"
#include "SharesSeen.h"
#include "StudySaver.h"

namespace {

// How long a client's listing of a large folder may take, its names dated
// one after another.
constexpr long long kListingSpan = 5000000000LL;

long long Nanoseconds(const timespec &time) { return time.tv_sec * 1000000000LL + time.tv_nsec; }

long long Now()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// The folder's change time as the client shows it, -1 when it cannot be
// looked at.
long long ChangeTimeOf(const std::string &folder)
{
    struct stat st;
    return fileio::FreshLstat(folder, &st) == 0 ? Nanoseconds(st.st_ctim) : -1;
}

// Files found unreadable through a lagging client (folder/name), with the
// picture they were first found so in, for this process.
std::mutex g_unreadableLock;
std::map<std::string, long long> g_unreadableSince;

}  // namespace

long long ListingLagNanoseconds(const std::string &folder)
{
    return fileio::ClientListingLagNanoseconds(folder);
}

LaggingClientListing::LaggingClientListing(const std::string &folder)
    : m_folder(ToSlashPath(folder)), m_lag(ListingLagNanoseconds(m_folder))
{
    if (m_lag <= 0)
        return;
    m_started = Now();
    m_before = ChangeTimeOf(m_folder);
}

LaggingClientListing::~LaggingClientListing() = default;

void LaggingClientListing::Listed(const std::set<std::string> &names, const std::set<std::string> &read)
{
    if (m_lag <= 0)
        return;
    const long long after = ChangeTimeOf(m_folder);
    // Moved on by less than the lag: the client listed the folder (a look
    // at the folder alone dates it anew only once the last was that old).
    // Moved on by more, from a picture older than the lag when the scan
    // began: that picture could not serve, so the listing was made for it.
    // Standing still, or moved on by a look alone: the picture of then.
    m_fresh = m_before >= 0 && after >= 0 && after != m_before &&
              (after - m_before < m_lag || m_started - m_before >= m_lag);
    m_picture = m_fresh ? after : (m_before >= 0 && after == m_before ? m_before : 0);
    // (Read anew: an archive this scan unpacked since its last listing
    // named files of its own.)
    m_seen = std::make_unique<SharesSeen>(m_folder);
    m_seen->KeepOnly(names);
    m_looked.clear();
    for (const std::string &name : read)
        if (!fileio::IsWritersWorkFile(name) && (!names.count(name) || CStudySaver::HasSaverExtension(name)))
            m_looked.insert(name);
    m_namesGone = -1;
}

void LaggingClientListing::ShownButUnreadable(const std::string &path)
{
    if (m_lag <= 0)
        return;
    const std::lock_guard<std::mutex> hold(g_unreadableLock);
    const auto [first, added] = g_unreadableSince.emplace(PathInFolder(m_folder, BareName(path)), m_picture);
    const bool newerPicture = !added && first->second != 0 && m_picture > first->second;
    // First found so where the picture's moment was not known: dated by the
    // first picture that is, so that a newer one can still tell.
    if (!added && first->second == 0)
        first->second = m_picture;
    if (!newerPicture)
        m_namesGone = 1;
}

bool LaggingClientListing::ShowsNamesGone()
{
    if (m_namesGone < 0) {
        m_namesGone = 0;
        for (const std::string &name : m_looked)
            if (ReadButGone(name)) {
                m_namesGone = 1;
                break;
            }
    }
    return m_namesGone == 1;
}

bool LaggingClientListing::ReadButGone(const std::string &name) const
{
    struct stat st;
    return m_looked.count(name) && fileio::FreshLstat(PathInFolder(m_folder, name), &st) != 0 && errno == ENOENT;
}

bool LaggingClientListing::HoldsForGone(const std::vector<std::string> &paths)
{
    if (m_lag <= 0)
        return false;
    const auto bare = [](std::string folder) {
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    };
    for (const std::string &path : paths) {
        const std::string slashed = ToSlashPath(path);
        if (bare(fileio::FolderPart(slashed)) == bare(m_folder) && ReadButGone(BareName(slashed))) {
            ++m_held;
            return true;
        }
    }
    return false;
}

bool LaggingClientListing::Holds(const std::vector<std::string> &paths)
{
    if (m_lag <= 0)
        return false;
    if (!m_seen)
        m_seen = std::make_unique<SharesSeen>(m_folder);
    // Seen now: counted from the start of a scan whose listing is the
    // server's, else from this moment (a name looked up since the picture).
    const long long now = m_fresh ? m_started : Now();
    bool held = false;
    for (const std::string &path : paths) {
        struct stat st;
        if (fileio::FreshLstat(path, &st) != 0) {
            held = true;
            continue;
        }
        const long long first = m_seen->FirstSeen(BareName(path), st.st_size, Nanoseconds(st.st_mtim), now);
        // A fresh picture's names are dated by the client as it lists them;
        // one dated well after was looked up or made since (this process's
        // own aside).
        const bool sinceFresh = first != 0 && Nanoseconds(st.st_ctim) > m_picture + kListingSpan;
        held = held || (m_fresh ? sinceFresh : first >= m_picture);
    }
    held = held || ShowsNamesGone();
    m_held += held;
    return held;
}

int LaggingClientListing::SecondsUntilListed() const
{
    const long long left = (m_picture > 0 ? m_picture + m_lag : Now() + m_lag) - Now();
    return left <= 0 ? 1 : static_cast<int>(left / 1000000000LL) + 1;
}

void LaggingClientListing::Save()
{
    if (m_seen)
        m_seen->Save();
}

void NoteNamedByThisProcess(const std::string &path)
{
    struct stat st;
    if (fileio::FreshLstat(path, &st) != 0)
        return;
    const std::string slashed = ToSlashPath(path);
    const std::size_t slash = slashed.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : slashed.substr(0, slash);
    if (ListingLagNanoseconds(folder) <= 0)
        return;
    SharesSeen(folder).Remember(BareName(slashed), st.st_size, Nanoseconds(st.st_mtim), 0);
}
