#include "SharesSeen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <mutex>
#include <optional>
#include <sstream>

#include "PathUtils.h"
#include "PublishWritten.h"
#include "StandInFolders.h"
#include "WholeFile.h"

namespace {

constexpr char kHeading[] = "corvane shares seen 1";
constexpr char kFilePrefix[] = "folder-";
// A folder's file is written again when it has not been for a week, though
// nothing changed, so that its age tells when this user last scanned there;
// the files of folders not scanned for half a year go (shares renamed or
// gone): without that, every folder ever scanned would keep a file.
constexpr std::chrono::hours kRefreshAfter(24 * 7);
constexpr std::chrono::hours kForgetAfter(24 * 183);

// What this process saw, also where nothing is kept on disk.
std::mutex g_seenLock;
std::map<std::string, std::map<std::string, SharesSeen::Sighting>> g_seen;

std::string AbsoluteFolder(const std::string &folder)
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::absolute(ToSlashPath(folder), error);
    std::string text = (error ? std::filesystem::path(ToSlashPath(folder)) : path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::string StateFolder()
{
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return state;
    const char *home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) + "/.local/state" : std::string();
}

// Keeps the earlier sighting of one file; another file under the name
// replaces it.
void Merge(std::map<std::string, SharesSeen::Sighting> &into, const std::string &name,
           const SharesSeen::Sighting &seen)
{
    auto [it, added] = into.emplace(name, seen);
    if (added)
        return;
    if (it->second.size != seen.size || it->second.modified != seen.modified)
        it->second = seen;
    else if (seen.first < it->second.first)
        it->second.first = seen.first;
}

// The sightings the file holds for folder.
std::map<std::string, SharesSeen::Sighting> ReadKept(const std::string &file, const std::string &folder)
{
    std::map<std::string, SharesSeen::Sighting> seen;
    std::string text;
    if (file.empty() || !fileio::ReadWholeFile(file, &text))
        return seen;
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeading || !std::getline(lines, line) || line != folder)
        return seen;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());  // whatever the host's locale
        SharesSeen::Sighting sighting;
        std::string name;
        if (fields >> sighting.first >> sighting.size >> sighting.modified && fields.get() == '\t' &&
            std::getline(fields, name) && !name.empty())
            Merge(seen, name, sighting);
    }
    return seen;
}

// Makes folder and its parents, this user's alone.
bool MakeOwnFolders(const std::string &folder)
{
    std::string made;
    std::size_t from = 1;
    while (from <= folder.size()) {
        const std::size_t slash = folder.find('/', from);
        made = folder.substr(0, slash);
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
        from = slash + 1;
    }
    return true;
}

// How long ago path was last written (by this computer's clock, the state
// folder being local), or nothing when it cannot be looked at.
std::optional<std::chrono::nanoseconds> WrittenAgo(const std::string &path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const auto written = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::system_clock::now().time_since_epoch() - written;
}

// Removes the files of folders this user has not scanned for kForgetAfter.
void ForgetOldFolders(const std::string &kept)
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(kept, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kFilePrefix, 0) != 0)
            continue;
        const auto ago = WrittenAgo(entry.path().string());
        if (ago && *ago > kForgetAfter)
            ::unlink(entry.path().c_str());
    }
}

}  // namespace

std::string SharesSeenFile(const std::string &folder)
{
    const std::string state = StateFolder();
    return state.empty() ? std::string()
                         : state + "/corvane/shares-seen/" + HashedName(kFilePrefix, AbsoluteFolder(folder));
}

SharesSeen::SharesSeen(const std::string &folder) : m_folder(AbsoluteFolder(folder))
{
    m_seen = ReadKept(SharesSeenFile(m_folder), m_folder);
    const std::lock_guard<std::mutex> hold(g_seenLock);
    for (const auto &[name, sighting] : g_seen[m_folder])
        Merge(m_seen, name, sighting);
}

long long SharesSeen::FirstSeen(const std::string &name, long long size, long long modified, long long seen)
{
    auto it = m_seen.find(name);
    if (it != m_seen.end() && it->second.size == size && it->second.modified == modified)
        return it->second.first;
    m_seen[name] = {size, modified, seen};
    m_changed = true;
    return seen;
}

void SharesSeen::Remember(const std::string &name, long long size, long long modified, long long first)
{
    Merge(m_seen, name, {size, modified, first});
    const std::lock_guard<std::mutex> hold(g_seenLock);
    Merge(g_seen[m_folder], name, {size, modified, first});
}

void SharesSeen::KeepOnly(const std::set<std::string> &names)
{
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        if (names.count(it->first)) {
            ++it;
            continue;
        }
        it = m_seen.erase(it);
        m_changed = true;
    }
    const std::lock_guard<std::mutex> hold(g_seenLock);
    auto &kept = g_seen[m_folder];
    for (auto it = kept.begin(); it != kept.end();)
        it = names.count(it->first) ? std::next(it) : kept.erase(it);
}

int SharesSeen::Save()
{
    {
        const std::lock_guard<std::mutex> hold(g_seenLock);
        for (const auto &[name, sighting] : m_seen)
            Merge(g_seen[m_folder], name, sighting);
    }
    const std::string file = SharesSeenFile(m_folder);
    if (file.empty())
        return 0;
    if (!m_changed) {
        const auto ago = WrittenAgo(file);
        if (!ago || *ago < kRefreshAfter)
            return 0;
    }
    // (Another process's sightings of files still here are kept too.)
    for (const auto &[name, sighting] : ReadKept(file, m_folder))
        if (m_seen.count(name))
            Merge(m_seen, name, sighting);
    std::string text = std::string(kHeading) + "\n" + m_folder + "\n";
    for (const auto &[name, sighting] : m_seen)
        if (name.find('\n') == std::string::npos)
            text += std::to_string(sighting.first) + " " + std::to_string(sighting.size) + " " +
                    std::to_string(sighting.modified) + "\t" + name + "\n";
    if (!MakeOwnFolders(file.substr(0, file.rfind('/'))))
        return errno;
    const int error = fileio::PublishText(file, text, 0600);
    if (error == 0) {
        m_changed = false;
        ForgetOldFolders(file.substr(0, file.rfind('/')));
    }
    return error;
}

void shares_seen_testing::ForgetThisProcess()
{
    const std::lock_guard<std::mutex> hold(g_seenLock);
    g_seen.clear();
}
