// The removal of what the library itself made in a user's folder (a set's
// journal and work files, a lease's marks, a claim, a name's lock, a file a
// move took or a set named and takes back), on every path, success and
// failure alike: tried again while another computer holds it open, however
// its client says so (BusyRetry.h: EBUSY, or EIO through kio-fuse), for up
// to 3 s.  A removal that still fails is noted (LeftWork), never dropped:
// the next scan in this process names it, and a later reader of the folder
// clears it as a dead writer's.
#pragma once

#include <string>
#include <vector>

namespace fileio {

// Removes the file at path, through the file steps (counted, fault seam)
// where stepped, else by a plain call: 0 when it went, ENOENT when it was
// not there, else the errno, noted.
int RemoveWorkFile(const std::string &path, bool stepped = true);
// The same for an empty folder of the library's (a claim, a lock).
int RemoveWorkFolder(const std::string &path, bool stepped = true);
// RemoveWorkFile without the note, for a removal whose failure the caller
// reports itself (a move's source: the move says it).
int RemoveWhenFree(const std::string &path, bool stepped = true);

// Notes a removal of path the caller tried itself that failed with err
// (0 and ENOENT are no failure).
void NoteLeftWork(const std::string &path, int err);

// A work file or folder a removal left, with the errno of its last try.
struct LeftWork {
    std::string path;
    int error = 0;
};
// The removals that failed in this process since the last call, oldest
// first (the latest 64 kept), and forgets them.
std::vector<LeftWork> TakeLeftWork();

}  // namespace fileio
