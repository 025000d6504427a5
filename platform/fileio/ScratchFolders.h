// Scratch folders a writer makes in a user's folder (an archive unpacked
// before its members take their names): a work name like a work file's
// (WriterNames.h) with the suffix ".scratch", so that the next reader of the
// folder clears a killed writer's scratch by the same rules.  A folder may be
// shared: clearing one removes only what such a writer puts there (regular
// files, symbolic links themselves, its own sub-folders), never follows a
// link, and only in a real folder this user owns.
#pragma once

#include <string>

namespace fileio {

inline constexpr char kScratchSuffix[] = ".scratch";

// Makes a fresh scratch folder (mode 0700) in folder, its name made from stem
// (a bare name): 0 with its path, or the errno.
int CreateScratchFolder(const std::string &folder, const std::string &stem, std::string *scratch);

// Removes the scratch folder at path and what it holds as said above: true
// when it is gone.  A name that is no real folder of this user, or holds
// anything else, stays.
bool RemoveScratchFolder(const std::string &path);

// True when path is a scratch folder whose writer is gone (IsAbandonedWorkFile).
bool IsDeadWritersScratch(const std::string &path);

}  // namespace fileio
