/*
 * Keeps one process-wide list of file steps, filled between a start and a stop call. A step first
 * passes a flag test without the lock, then has its paths resolved, and is appended under the
 * mutex that starting and stopping also take. The list's order is therefore the order in which
 * threads got that mutex.
 */
#include "StepRecording.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include <atomic>

namespace fileio::testing {

namespace {

std::atomic<bool> g_recording{false};
std::mutex g_mutex;
std::vector<RecordedStep> g_steps;

// The same file reached through another spelling of its folder ("a//b",
// "./b", a link to the folder) gets one name: its folder's real path.
std::string Resolved(const char *path)
{
    if (!path || !*path)
        return "";
    std::string text = path;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const std::size_t slash = text.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? text : text.substr(slash + 1);
    char real[PATH_MAX];
    // A last name of "." or ".." is a folder itself, so the whole path is resolved; any other last
    // name is kept as it stands, so a link is recorded under its own name.
    if (leaf == "." || leaf == "..") {
        if (::realpath(text.c_str(), real))
            return real;
        return text;
    }
    if (!::realpath(folder.c_str(), real))
        return text;
    const std::string base = real;
    return base == "/" ? "/" + leaf : base + "/" + leaf;
}

}  // namespace

void StartRecordingSteps()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_steps.clear();
    g_recording = true;
}

std::vector<RecordedStep> StopRecordingSteps()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recording = false;
    std::vector<RecordedStep> steps;
    steps.swap(g_steps);
    return steps;
}

bool RecordingSteps() { return g_recording.load(std::memory_order_relaxed); }

void RecordStep(const char *kind, const char *path, const char *to)
{
    if (!RecordingSteps())
        return;
    RecordedStep step{kind, Resolved(path), to ? Resolved(to) : std::string()};
    std::lock_guard<std::mutex> lock(g_mutex);
    // Asked again under the lock, since recording may have stopped while the paths were resolved,
    // and a late step must not enter the emptied list.
    if (g_recording)
        g_steps.push_back(std::move(step));
}

std::string DescriptorPath(int fd)
{
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return "";
    return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace fileio::testing
