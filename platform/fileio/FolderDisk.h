// What disk a folder is on, read from the mount table before the disk itself
// is asked anything: its file system, whether it is a FUSE mount that other
// users may enter, and whether it refuses or renames names as Windows does
// (FAT, exFAT, SMB shares, and FUSE mounts of those: smbnetfs, and the
// desktops' share mounts, gvfsd-fuse and kio-fuse).  A name such a disk
// refuses can make a share fail every call for seconds, so callers look here
// first.  The table is read afresh on every call: a mount made later counts.
#pragma once

#include <string>

namespace fileio {

struct FolderDisk {
    bool found = false;      // a mount of the table holds the folder
    std::string mountPoint;  // decoded
    std::string type;        // with a FUSE subtype: "fuse.smbnetfs", "fuseblk", "vfat"
    std::string source;      // decoded: "/dev/loop0", "//server/share", "smbnetfs"
    std::string superOptions;
    bool fuse = false;
    // FUSE only: the mount lets users other than its owner in ("allow_other").
    bool othersAllowed = false;
    // FUSE only: the mount's owner ("user_id="), -1 when not given.
    long ownerUid = -1;
    // The disk refuses or renames names as Windows does.
    bool windowsNames = false;
};

// The disk of path (a file or folder; the nearest existing folder above a
// missing one counts), by the longest mount point that holds its resolved
// form.  Not found: a FolderDisk with found false.
FolderDisk DiskOfFolder(const std::string &path);

// True when another computer may reach the disk's files (a FUSE mount, which
// may be a share's client, or a network file system).
bool MayBeSharedDisk(const FolderDisk &disk);

// True when no user but this process's effective user can enter path,
// whatever its mode bits show: a FUSE mount of this user without
// "allow_other" (the kernel lets nobody else in, not even root).
bool OnlyThisUserCanEnter(const std::string &path);

// Tests: the mount table read instead of /proc/self/mountinfo ("" restores it).
void SetMountTableForTesting(const std::string &path);

// The mount of resolved (an absolute path without links) in the text of a
// mountinfo table; windowsNames set from what the table alone tells, and
// for a block device's FUSE mount from its first sector (the source named).
FolderDisk DiskOfResolvedPath(const std::string &resolved, const std::string &mountTable);

}  // namespace fileio
