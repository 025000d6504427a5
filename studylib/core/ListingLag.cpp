#include "ListingLag.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

#include "FolderDisk.h"
#include "FreshLook.h"
#include "GivenSpan.h"
#include "PathUtils.h"
#include "StaleLooks.h"

namespace {

// kio-fuse refreshes a folder's listing once it is 30 s old; a little more
// covers the refresh itself on a loaded share.
constexpr double kKioFuseLagSeconds = 35;

struct Sighting {
    long long size = 0;
    long long modified = 0;  // nanoseconds
    std::chrono::steady_clock::time_point first;
};

// Bounded: the oldest go first (a file seen long ago and forgotten is only
// held back once more).
constexpr std::size_t kSightingsKept = 65536;

std::mutex g_sightingsLock;
std::map<std::string, Sighting> g_sightings;
std::deque<std::string> g_sightingOrder;

}  // namespace

long long ListingLagNanoseconds(const std::string &folder)
{
    if (!MayLookStale(folder))
        return 0;
    if (const char *given = std::getenv("QTX_LISTING_LAG_SECONDS"); given && *given)
        return fileio::GivenNanoseconds("QTX_LISTING_LAG_SECONDS", 0);
    const fileio::FolderDisk disk = fileio::DiskOfFolder(folder);
    return disk.type == "fuse.kio-fuse" ? static_cast<long long>(kKioFuseLagSeconds * 1e9) : 0;
}

namespace {

void RememberSighting(const std::string &key, const Sighting &sighting)
{
    auto it = g_sightings.find(key);
    if (it == g_sightings.end())
        g_sightingOrder.push_back(key);
    g_sightings[key] = sighting;
    while (g_sightingOrder.size() > kSightingsKept) {
        g_sightings.erase(g_sightingOrder.front());
        g_sightingOrder.pop_front();
    }
}

}  // namespace

void NoteNamedByThisProcess(const std::string &path)
{
    struct stat st;
    if (fileio::FreshLstat(path, &st) != 0)
        return;
    const std::lock_guard<std::mutex> hold(g_sightingsLock);
    RememberSighting(ToSlashPath(path), {st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                                 std::chrono::steady_clock::time_point::min()});
}

bool SeenLongerThan(const std::vector<std::string> &paths, long long lag)
{
    const auto now = std::chrono::steady_clock::now();
    bool all = true;
    for (const std::string &path : paths) {
        struct stat st;
        if (fileio::FreshLstat(path, &st) != 0) {
            all = false;
            continue;
        }
        const long long modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        const std::string key = ToSlashPath(path);
        const std::lock_guard<std::mutex> hold(g_sightingsLock);
        auto it = g_sightings.find(key);
        if (it == g_sightings.end() || it->second.size != st.st_size || it->second.modified != modified) {
            // First seen, or another file under that name since.
            RememberSighting(key, {st.st_size, modified, now});
            all = all && lag <= 0;
            continue;
        }
        all = all && (it->second.first == std::chrono::steady_clock::time_point::min()
                      || now - it->second.first >= std::chrono::nanoseconds(lag));
    }
    return all;
}
