#include "ClaimedNames.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "BusyRetry.h"
#include "FileSteps.h"
#include "FolderEntries.h"
#include "FreshLook.h"
#include "JournalLease.h"
#include "NameLocks.h"
#include "PublishWritten.h"
#include "WholeFile.h"
#include "WorkRemoval.h"
#include "WriterNames.h"

namespace fileio {

namespace {

// Writes the journal of a claim of finalPath for from, whole and on disk
// with its name, before the claim is made: 0 or errno (nothing left behind).
int WriteClaimJournal(const std::string &finalPath, const char *from, std::string *journal)
{
    const std::string folder = FolderPart(finalPath);
    const std::string name = FileNameOf(finalPath);
    // The claiming file by its bare name where it lies beside the claim, so
    // that a computer mounting the folder at another path reads it alike.
    std::string text = name;
    text.push_back('\0');
    text += FolderPart(from) == folder ? FileNameOf(from) : std::string(from);
    text.push_back('\0');
    int fd = -1;
    for (int n = 0; n < 1000 && fd < 0; ++n) {
        *journal = folder + WorkFileName(name, n, kClaimSuffix);
        fd = ::open(journal->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int err = WriteSyncAndClose(fd, text);
    if (!err)
        err = SyncFolder(folder);
    if (err)
        RemoveWorkFile(*journal, false);
    return err;
}

// The final name (bare) and the claiming file's path a journal names; false
// for a journal not written whole (its claim was never made) or one naming
// another folder's file.
bool ReadClaim(const std::string &journal, std::string *name, std::string *from)
{
    const std::vector<std::string> fields = ReadJournalFields(journal);
    if (fields.size() != 2 || fields[0].empty() || fields[0].find('/') != std::string::npos
        || fields[0] == "." || fields[0] == ".." || fields[1].empty())
        return false;
    *name = fields[0];
    // A bare name lies beside the journal; a path of the previous kind
    // leading to no folder here (another computer's) is looked for there
    // by its name.
    const std::string folder = FolderPart(journal);
    struct stat st;
    if (fields[1].find('/') == std::string::npos)
        *from = folder + fields[1];
    else if (::stat(FolderPart(fields[1]).c_str(), &st) != 0)
        *from = folder + FileNameOf(fields[1]);
    else
        *from = fields[1];
    return true;
}

bool StillThere(const std::string &path) { return StandsThereNow(path); }

// Visits the claim journals of folder once it was read whole: 0, or the
// errno of the look or the reading that failed (nothing visited then).
template <typename Visit>
int ForEachClaimJournal(const std::string &folder, struct stat *self, const Visit &visit)
{
    const std::string prefix = EntryPrefix(folder);
    std::vector<std::string> names;
    if (const int err = ReadFolderNames(prefix, names, self))
        return err;
    for (const std::string &name : names)
        if (ParseWorkFileName(name, kClaimSuffix))
            visit(prefix + name);
    return 0;
}

}  // namespace

std::vector<std::string> ReadJournalFields(const std::string &path)
{
    std::vector<std::string> fields;
    std::string text;
    if (!ReadWholeFile(path, &text, O_NOFOLLOW))
        return fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\0') {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return fields;
}

namespace {

// How long a claim held open by a reader elsewhere is waited for: a scan
// lets go within moments, the share learns of it a moment after.
constexpr std::chrono::seconds kClaimHeldSpan(10);

// Claims to and renames from over the claim: 0 or errno.  The name's lock
// comes first: through some clients an exclusive create is not exclusive
// between computers, a new folder is.  Under the lock the name is looked at
// afresh (another writer may have given it since this one last looked).  A
// claim that did not become the file goes again, but only while it is still
// this claim (the same empty file), and so does the lock; a name given keeps
// its lock in locks.
int ClaimAndRename(const char *from, const char *to, NameLocks &locks)
{
    if (const int err = locks.Take(to))
        return err;
    struct stat claim;
    int err = StandsThereNow(to) ? EEXIST : CreateExclusive(to, 0600, &claim);
    if (!err) {
        const auto stillTheClaim = [&] {
            struct stat now;
            return ::lstat(to, &now) == 0 && now.st_dev == claim.st_dev && now.st_ino == claim.st_ino
                   && now.st_size == 0;
        };
        // A scan on another computer looking at the name just claimed holds
        // it open for a moment, and the share refuses to replace a file held
        // open (smbnetfs answers EEXIST, or EBUSY for a holder on this
        // computer): tried again while the name is still this claim.
        err = RetriedWhileJudged(kClaimHeldSpan, [&] { return Rename(from, to); },
                                 [&](int answer) { return (answer == EEXIST || answer == EBUSY) && stillTheClaim(); });
        if (err && stillTheClaim())
            RemoveWorkFile(to, false);
    }
    if (err)
        locks.Release(to);
    return err;
}

}  // namespace

bool IsClaimAfter(const struct stat &final, const struct stat &journal)
{
    // Which was made first, not an age: by the claim's change time, as the
    // killed sets' tests hold it (judged by its modification time, a killed
    // set's claim made under its lock stayed in 1 run of 3).  A client that
    // makes change times up (kio-fuse) renames without replacing, and never
    // claims a name this way.
    return S_ISREG(final.st_mode) && final.st_size == 0 && final.st_nlink == 1 && final.st_uid == ::geteuid()
           && final.st_ctim.tv_sec >= journal.st_mtim.tv_sec;
}

bool IsClaimAfter(const std::string &finalPath, const struct stat &journal)
{
    struct stat st;
    return FreshLstat(finalPath, &st) == 0 && IsClaimAfter(st, journal);
}

int RenameOverSetClaim(const char *from, const char *to, const std::function<int()> &journalLasting,
                       NameLocks &locks)
{
    if (const int err = journalLasting())
        return err;
    return ClaimAndRename(from, to, locks);
}

int RenameOverClaim(const char *from, const char *to)
{
    std::string journal;
    if (const int err = WriteClaimJournal(to, from, &journal))
        return err;
    NameLocks locks;
    locks.StandFor(journal);
    const int err = ClaimAndRename(from, to, locks);
    // The name given (or not), the lock goes while the journal still names it.
    locks.ReleaseAll();
    if (err) {
        RemoveWorkFile(journal, false);
        return err;
    }
    // The name must be on disk before the journal goes: a power cut that
    // kept the journal's removal and lost the rename would leave an empty
    // final name nobody knows for a claim.  Should the sync fail, the
    // journal stays (it reads as done: the file was renamed) for a later
    // recovery, and the caller's own folder sync reports the failure.
    if (SyncFolder(FolderPart(to)) == 0)
        RemoveWorkFile(journal);
    return 0;
}

int UndoClaim(const std::string &path, const struct stat &folder)
{
    struct stat journal, self;
    if (!IsTrustedWorkFile(path) || ::lstat(path.c_str(), &journal) != 0
        || ::stat(FolderPart(path).c_str(), &self) != 0 || self.st_dev != folder.st_dev
        || self.st_ino != folder.st_ino)
        return 0;
    int removed = 0;
    std::string name, from;
    if (ReadClaim(path, &name, &from) && StillThere(from)) {
        // The file to be named is still under its own name, so the rename
        // never happened: an empty file of this user under the final name,
        // made no earlier than the journal, is the claim.  Anything else
        // there is someone else's and stays.
        const std::string finalPath = FolderPart(path) + name;
        if (IsClaimAfter(finalPath, journal) && RemoveWorkFile(finalPath, false) == 0)
            ++removed;
    }
    if (RemoveWorkFile(path, false) == 0)
        ++removed;
    return removed;
}

int UndoDeadClaims(const std::string &folder)
{
    std::vector<std::string> dead;
    struct stat self;
    ForEachClaimJournal(folder, &self, [&](const std::string &journal) {
        if (IsAbandonedClaimJournal(journal))
            dead.push_back(journal);
    });
    int removed = 0;
    for (const std::string &journal : dead)
        removed += UndoClaim(journal, self);
    return removed;
}

void AddClaimsInFlight(const std::string &folder, std::set<std::string> *names, int *error)
{
    struct stat self;
    const int err = ForEachClaimJournal(folder, &self, [&](const std::string &journal) {
        std::string name, from;
        if (!IsAbandonedClaimJournal(journal) && ReadClaim(journal, &name, &from) && StillThere(from))
            names->insert(name);
    });
    if (error && !*error)
        *error = err;
}

}  // namespace fileio
