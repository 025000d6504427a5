// Listing the settings files of one folder, and the ownership rule for files
// and folders whose contents decide what the library does.
#pragma once

#include <string>
#include <vector>

// The names of the visible regular files of the folder whose name ends in
// "." + extension (letter case ignored), sorted by name without letter case
// (names equal that way in byte order), as the original file system listed them.  A folder that
// cannot be listed gives none.
std::vector<std::string> ListSettingsFiles(const std::string &folder, const std::string &extension);

// True when a user other than the current one (or root) can change the file
// or folder: it belongs to another user, or its group or everyone may write
// it.  A path that cannot be examined counts as changeable.
bool OthersCanWrite(const std::string &path);
