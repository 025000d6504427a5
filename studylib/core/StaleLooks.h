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

// True when the file at path lies on such a disk and was changed or named
// so lately (by the disk's clock) that a cache may still show it as it was:
// within 30 s, or the seconds QTX_STALE_LOOK_SECONDS gives (a test's).
bool ChangedWithinStaleLook(const std::string &path);
