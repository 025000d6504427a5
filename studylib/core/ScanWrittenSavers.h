// The savers this process's scans wrote, each as it was written, so that a
// scan can tell its own from a writer's.  A scan on a disk seen through
// caches may give a copy's images a saver of its own while the copy's saver
// does not show yet; where both then name the same images, the copy's holds
// the study's settings and its name is the one the copy reported: the
// scan's yields and, being the scan's own, goes at once.  No key in the
// saver says who wrote it (an older version refuses keys it does not know),
// so the process remembers.
#pragma once

#include <string>

// Notes the saver at path as written by a scan of this process, as it is now.
void NoteScanWrittenSaver(const std::string &path);

// True while the file at path is still a saver this process's scan wrote,
// unchanged since (another computer may have rewritten it).
bool IsScanWrittenSaver(const std::string &path);

// The saver at path as it is now (its size and modification time), or ""
// when it cannot be looked at: a writer compares it before and after.
std::string SaverStamp(const std::string &path);
