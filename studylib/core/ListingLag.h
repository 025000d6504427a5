// Some share clients list a folder as it was a while ago: kio-fuse (KDE's
// share mount) shows another computer's changes to a folder about 30 s late,
// and adds to that old listing every name this computer looked up since
// (a stat, an open, a failed rename onto it).  Such a listing can hold one
// image of a study another computer has just copied whole, without its
// saver or the other images.  On those disks a study made from files
// without a saver is listed, and given a saver, only once every one of its
// files was first seen by this process longer ago than the client's lag:
// a listing made then is newer than the moment the file was first seen,
// so it shows the writer's saver (which takes the files) or its journal
// (which holds them back) or the whole set.
#pragma once

#include <string>
#include <vector>

// How late the client of the disk holding folder may list another
// computer's changes, in nanoseconds: 30 s through kio-fuse, 0 elsewhere
// (smbnetfs, gvfs and the kernel's clients list a folder as the server has
// it); on any network or FUSE disk the seconds QTX_LISTING_LAG_SECONDS
// gives (a test's).
long long ListingLagNanoseconds(const std::string &folder);

// True when every file at paths (of one folder) was first seen by this
// process, as it is now (size and modification time), at least lag
// nanoseconds ago.  Files seen for the first time are remembered from now.
bool SeenLongerThan(const std::vector<std::string> &paths, long long lag);

// Notes that this process itself named the file at path whole (a set it
// published): it counts as seen long ago.
void NoteNamedByThisProcess(const std::string &path);
