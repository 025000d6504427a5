// The third way to give a file its name without replacing another: for a
// folder whose file system has neither a rename that refuses to replace nor
// hard links (exFAT through FUSE, many network and cloud mounts).  The
// final name is locked (NameLocks.h), looked at afresh and claimed with an
// exclusive create, then the file is renamed over the empty claim.  The claim is written down first, in a
// small journal beside it (".<name>~qtx.<host>.<pid>.<start>.<n>.claim",
// WriterNames.h, holding the final name and the file's own path), so that a
// writer killed between claim and rename leaves an empty final name that the
// next reader of the folder knows for its own and takes away again.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fileio {

class NameLocks;

constexpr const char kClaimSuffix[] = ".claim";

// Gives from the name to (which must lie in a folder of one file system with
// from) unless to is taken: 0, EEXIST where it is, or the errno of the
// failing step, with from left where it was and nothing else left behind.
int RenameOverClaim(const char *from, const char *to);

// As RenameOverClaim for a file of a set whose own journal names from and
// to (StagedFiles): journalLasting is called before the claim is made, and
// no claim journal is written.  The name's lock (NameLocks.h) stays in
// locks once the name is given, for the set's writer to give up when the
// set is whole or taken away again.
int RenameOverSetClaim(const char *from, const char *to, const std::function<int()> &journalLasting,
                       NameLocks &locks);

// True when the file at finalPath is an empty claim made after the journal
// whose stat is given: empty, of this user, named once, made no earlier.
// Only for a final name whose file to be named is still under its own name.
bool IsClaimAfter(const std::string &finalPath, const struct stat &journal);
// The same judged from a stat of the final name taken earlier.
bool IsClaimAfter(const struct stat &final, const struct stat &journal);

// Undoes one dead writer's claim journal at path (in folder, whose stat is
// given): its final name goes when it is still the empty claim (the file to
// be named not yet renamed over it), then the journal.  How many files it
// removed.
int UndoClaim(const std::string &path, const struct stat &folder);

// Undoes every dead writer's claim journal in folder: how many files went.
int UndoDeadClaims(const std::string &folder);

// The NUL-ended fields of a journal file, in order (a last field without
// its NUL, cut short by a kill, is left out).
std::vector<std::string> ReadJournalFields(const std::string &path);

// Adds to names the final names (bare) that live writers have claimed in
// folder and not yet given their file.  error, when given and still 0, gets
// the errno of a look at the folder that failed: the claims are then unknown,
// never none.
void AddClaimsInFlight(const std::string &folder, std::set<std::string> *names, int *error = nullptr);

}  // namespace fileio
