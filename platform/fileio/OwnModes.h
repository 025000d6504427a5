// Modes the library sets only to keep other users out of what it writes
// (0600 records, 0700 folders, a copy's mode).  A disk that only this user
// can enter (a FUSE mount of this user without "allow_other", such as the
// desktop's share mount) needs none of them, and many such disks keep no
// modes, refusing every change in words of their own (gvfs ENOTSUP, kio-fuse
// ENOTTY) or owning the modes (EPERM): there, as the disk's probe tells
// (DiskAbilities.h), the refusal is no failure whatever its errno.  On any
// other disk, or one that keeps the modes it is given, it stays one.
#pragma once

#include <string>
#include <sys/types.h>

namespace fileio {

// True when err, the answer of a mode change of path, leaves nothing open
// to others: only this user can enter the disk and it keeps no modes (asked
// of the disk once; where it cannot be asked, err is one of a disk refusing
// mode changes: ENOTSUP, EOPNOTSUPP, EPERM).
bool ModeRefusalHarmless(const std::string &path, int err);

// Gives the file or folder at path the mode; 0, or the system's error.
int SetOwnMode(const std::string &path, mode_t mode);

// Gives the open file the mode; 0, or the system's error.  The disk is
// found through the descriptor's path.
int SetOwnModeOf(int fd, mode_t mode);

}  // namespace fileio
