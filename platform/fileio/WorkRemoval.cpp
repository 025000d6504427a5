/*
 * Sends the removal of files and empty folders through one helper that retries while they are
 * busy, and keeps failures in a mutex-guarded queue shared by the process. Removers that note pass
 * their final result to the queue, and TakeLeftWork empties it.
 */
#include "WorkRemoval.h"

#include <unistd.h>

#include <cerrno>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>

#include "BusyRetry.h"
#include "FileSteps.h"

namespace fileio {

namespace {

constexpr std::size_t kLeftKept = 64;

std::mutex g_leftLock;
std::deque<LeftWork> g_left;

}  // namespace

void NoteLeftWork(const std::string &path, int err)
{
    if (err == 0 || err == ENOENT)
        return;
    std::lock_guard<std::mutex> hold(g_leftLock);
    g_left.push_back({path, err});
    // A 65th note pushes out the oldest, so the queue stays bounded even when nobody collects it.
    if (g_left.size() > kLeftKept)
        g_left.pop_front();
}

namespace {

int Removed(const std::string &path, bool stepped, bool folder)
{
    return RetriedWhileBusy(path, [&] {
        if (stepped)
            return folder ? RemoveDir(path.c_str()) : Unlink(path.c_str());
        // The plain calls return -1 and set errno; this turns that into 0 or the errno, the form
        // callers return and note.
        return (folder ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0 ? 0 : errno;
    });
}

}  // namespace

int RemoveWhenFree(const std::string &path, bool stepped) { return Removed(path, stepped, false); }

int RemoveWorkFile(const std::string &path, bool stepped)
{
    const int err = Removed(path, stepped, false);
    NoteLeftWork(path, err);
    return err;
}

int RemoveWorkFolder(const std::string &path, bool stepped)
{
    const int err = Removed(path, stepped, true);
    NoteLeftWork(path, err);
    return err;
}

std::vector<LeftWork> TakeLeftWork()
{
    std::lock_guard<std::mutex> hold(g_leftLock);
    std::vector<LeftWork> left(std::make_move_iterator(g_left.begin()), std::make_move_iterator(g_left.end()));
    g_left.clear();
    return left;
}

}  // namespace fileio
