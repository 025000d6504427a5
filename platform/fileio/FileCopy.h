// Copying a file's bytes, and a whole file into a new name, through the file
// steps (so the fault walks reach every write and flush of a copy).
#pragma once

#include <sys/stat.h>

#include <string>

namespace fileio {

// Opens source for reading when it is a regular file: the descriptor (and
// its stat in *st), or -1 with errno (EISDIR, EINVAL for other kinds).
int OpenRegularFile(const std::string &source, struct stat *st);
// Copies every byte from in to out (open descriptors), retrying interrupted
// reads: 0, or the errno of the failure (ENOSPC for a write that took nothing).
int CopyDescriptor(int in, int out);
// Copies an open source (source: its stat) into out: the bytes, then mode
// and the source's access and modification times; its write-back is started
// but not waited for (a set of copies is synced side by side afterwards).
// 0, or the errno of the failing step.
int CopyOpenFileUnsynced(int in, const struct stat &source, int out, mode_t mode);
// CopyOpenFileUnsynced, then a flush.
int CopyOpenFile(int in, const struct stat &source, int out, mode_t mode);
// Copies source to destination without ever replacing a file: the bytes go
// to a temporary file beside destination, which takes that name only where
// no file has it (EEXIST otherwise).  The copy has the source's permissions,
// owner-writable, and its times; a source that is no regular file is refused
// (EISDIR, EINVAL).  0, or the errno; nothing of a failed copy is left, and a
// killed copy leaves only a dead writer's temporary file.
int CopyFileNoReplace(const std::string &source, const std::string &destination);
// True when both files can be read and hold the same bytes: a name found
// taken by the same bytes already holds what was to be put there.
bool SameBytes(const std::string &a, const std::string &b);

}  // namespace fileio
