// A folder on a network or FUSE disk is seen through its client's caches:
// a name or size this computer reads may be seconds old (a CIFS client's
// attribute and name cache, a FUSE mount's entry and attribute cache,
// Windows' directory cache).  A scan there takes nothing it saw lately for
// the last word: a record named moments ago may list files it cannot see
// yet, and a record that reads empty may be one being named.
#pragma once

#include <string>

// True when path lies on a disk whose looks may be stale.
bool MayLookStale(const std::string &path);

// True when the file at path lies on such a disk and was written so lately
// (its modification time by the disk's clock, fileio::AgeOnItsDisk) that a
// cache may still show it as it was: within 30 s, or the seconds
// QTX_STALE_LOOK_SECONDS gives (a test's).  Not when it was named: a file
// renamed or linked into place keeps its old modification time, and the
// change time may be the client's own (kio-fuse: the moment of the look,
// so that nothing would ever be old).
bool ChangedWithinStaleLook(const std::string &path);
