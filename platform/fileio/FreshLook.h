// A look at one name that asks the disk, not this computer's cache of it.
// A network or FUSE client keeps what it last saw of a name for a while (a
// FUSE mount one second by default, a CIFS client as long): a name another
// computer has renamed away still shows, and an empty claim another
// computer has renamed a file over still reads empty.  A reader that
// decides by what it sees (is a writer's work file still there, is that
// empty file a claim) looks this way; on a local disk it is a plain lstat.
#pragma once

#include <sys/stat.h>

#include <string>

namespace fileio {

// lstat(2) of path as the disk has it now: 0, or -1 with errno.
int FreshLstat(const std::string &path, struct stat *st);

// The same looked up relative to the open folder at.
int FreshLstatAt(int at, const char *name, struct stat *st);

// True when something stands under path now (FreshLstat).
bool StandsThereNow(const std::string &path);

}  // namespace fileio
