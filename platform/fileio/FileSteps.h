// The file system calls that change what is on disk, one place for all the
// library's writers: writes, flushes, renames, links, removals and new
// folders.  Each call is one step; tests arm a fault for the Nth step from
// now (a failure with a chosen errno, or the process ending itself there),
// and so walk an operation through every way a full disk, a failing disk or
// a killed process can stop it.  Unarmed, each is the plain system call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace fileio {

class NameLocks;

// write(2) once; -1 with errno on failure.
ssize_t Write(int fd, const void *data, std::size_t count);
// Writes every byte, retrying interrupted and short writes: 0, or the errno
// (ENOSPC for a write that took nothing).
int WriteAll(int fd, const void *data, std::size_t count);
// fsync(2): 0 or errno (EINVAL, a descriptor that cannot be synced, counts as done).
int Sync(int fd);
// rename(2): 0 or errno.
int Rename(const char *from, const char *to);
// rename(2) that fails with EEXIST where to exists: 0 or errno.  Where the
// file system has no such rename (NFS, SMB, many FUSE mounts) it links to
// and then unlinks from, two steps; should from not go, the link is taken
// back and the error returned.  Where it has no hard links either (exFAT
// through FUSE, cloud mounts) it claims to and renames over the claim
// (ClaimedNames.h).  The way is chosen by the error each attempt gives,
// never by the kind of mount.
int RenameNoReplace(const char *from, const char *to);
// RenameNoReplace for a file of a set whose journal names from and to:
// where a claim is made, that journal stands for it, and journalLasting
// (0 or errno) is called first to make the journal last through a power cut.
// locks keeps the name's lock (NameLocks.h) where a claim is made, for the
// set's writer to give up once the set is whole or taken away again.
int RenameNoReplaceInSet(const char *from, const char *to, const std::function<int()> &journalLasting,
                         NameLocks &locks);
// link(2): 0 or errno; EEXIST where to exists.
int Link(const char *from, const char *to);
// Makes a new empty file at path, failing with EEXIST where one is there
// (open with O_CREAT|O_EXCL), and closes it again: 0 or errno, with the new
// file's stat in made.
int CreateExclusive(const char *path, mode_t mode, struct stat *made);
// unlink(2): 0 or errno.
int Unlink(const char *path);
// mkdir(2): 0 or errno.
int MakeDir(const char *path, mode_t mode);
// rmdir(2): 0 or errno.
int RemoveDir(const char *path);
// fsync(2) of a folder, so that the names given in it last through a power
// cut: 0 or errno (a file system that cannot sync a folder counts as done).
int SyncFolder(const std::string &folder);

// The nth temporary name of this process beside path: a work file name
// (WriterNames.h) in path's folder, made from path's own name.
std::string TemporaryName(const std::string &path, int n);
// A fresh name beside path for writing it under (the first TemporaryName
// free) made exclusively with mode; the descriptor, or -1 with errno.
int CreateTemporaryBeside(const std::string &path, mode_t mode, std::string *temp);
// True when the file at path is a temporary file whose writer is gone
// (IsAbandonedWorkFile): a leftover that may be cleared.
bool IsDeadWritersTemporary(const std::string &path);
// The suffix of the work name a file being moved away takes until the move
// is whole (StagedFiles::TakeOnPublish).
inline constexpr char kTakenSuffix[] = ".taken";
// True when name (a bare file name) is a temporary, journal, taken file or
// scratch folder name of a writer, dead or alive: no reader takes it for a
// finished file.
bool IsWritersWorkFile(const std::string &name);
// Removes the dead writers' temporary files in folder, and their empty
// claims of final names (ClaimedNames.h); how many it removed.  error, when
// given, receives the errno of a folder that cannot be listed (else 0).
int RemoveDeadWritersTemporaries(const std::string &folder, int *error = nullptr);
// Removes path when it is a regular file (a leftover judged so by its
// caller): true when it went.
bool RemoveLeftover(const std::string &path);

// Writes text whole to fd, flushes it and closes it (also on failure): 0, or
// the errno of the first failing step.
int WriteSyncAndClose(int fd, const std::string &text);

// Writes text whole to a temporary file beside path, flushes it and renames
// it over path: path holds the old bytes or the new ones, never a part.
// mode is used when path does not exist yet (an existing file's mode is
// kept).  0, or the errno of the failing step (nothing is left behind).
int ReplaceFileWith(const std::string &path, const std::string &text, mode_t mode = 0644);

namespace testing {
// The Nth counted step from now (1 = the next) fails with error, or, with
// ArmExit, the process ends there with status before the step is taken,
// as a kill ends it (exit_group: nothing runs at the exit).  One fault at a time, for the whole process; Disarm clears it.
void ArmFailure(long n, int error);
void ArmExit(long n, int status);
void Disarm();
// Steps counted since the last Arm or Disarm.
long StepsTaken();
// Every step waits this long first (0: none), as on a network disk where
// each call is a round trip: other readers then meet a writer half-way.
void SetStepDelay(long microseconds);
// Every flush the file layer makes (file and folder syncs, write-back
// starts) does nothing while off; its steps are still counted.  Benchmarks
// time a writer both ways to see what durability costs it.
void SetSyncsOff(bool off);
bool SyncsOff();
// While set, RenameNoReplace acts as on a file system without a rename that
// refuses to replace: it goes straight to its link and unlink steps.
void SetNoReplaceRenameMissing(bool missing);
bool NoReplaceRenameMissing();
// While set, Link acts as on a file system without hard links: its step
// fails with EPERM, as exFAT through FUSE answers.
void SetHardLinksMissing(bool missing);
bool HardLinksMissing();
// While set, CreateExclusive acts as through a client that looks the name
// up and then creates it without the server's check (smbnetfs): a name
// another writer holds is opened as if made anew.
void SetExclusiveCreateShared(bool shared);
// Runs hook just before every file step this process takes from now on
// (nullptr: none), with the step's kind (as FiredKind names it) and paths (a
// write's or sync's file as far as its descriptor tells): a test holds a
// writer there while it looks at the folder.  Steps the hook itself takes
// are not hooked.
void RunBeforeEachStep(std::function<void(const char *kind, const char *path, const char *to)> hook);
// Runs hook wherever a reader has looked at one thing and is about to look
// at another that it judges with it (nullptr: none), given the path looked
// at first: between a set's final name and its work name, between a
// folder's listing and the second reading of its journals, between a name
// lock's listing and the look at its owner, and between that look and the
// one before the lock goes.  A test lets a writer take a step there, as
// another computer may at any time, or acts as the disk's client may.
void RunBetweenLooks(std::function<void(const std::string &path)> hook);
// Called by the readers at each such point: runs the hook, if any.
void BetweenLooks(const std::string &path);
// True when the armed fault has fired.
bool Fired();
// The kind of step the fault fired at ("write", "sync", "rename", "link",
// "unlink", "mkdir", "rmdir", "sync folder", "claim"), or "".
std::string FiredKind();
}  // namespace testing

}  // namespace fileio
