// A lock on a final name, for the claim-and-rename way of naming a file
// (ClaimedNames.h).  Through some clients an exclusive create is not
// exclusive between two computers (smbnetfs looks the name up, then creates
// it without the server's check: two writers both "make" it), while making
// a folder is.  So before a writer claims a name it makes a hidden folder
// beside it, ".<name>~qtx.lock", with an owner file inside (its host, its
// process, a random token and its journal), and only then looks at the name afresh and
// claims it; another writer finding the folder there fails with EEXIST.  A
// set's writer holds its locks until its set is whole or taken away again,
// and removes only names whose lock is still its own.  A lock whose owner's
// journal is gone or its writer's dead (its set settled first) is removed by
// the next reader of the folder; one without an owner file (its writer
// killed before writing it) once no live writer's journal or claim journal
// in the folder names the name.
#pragma once

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace fileio {

// The owner file in a lock folder.
inline constexpr char kNameLockOwner[] = ".lock~qtx.owner";

// The lock folder of finalPath's name, beside it.
std::string NameLockPath(const std::string &finalPath);
// True when name (bare) is a name lock folder's.
bool IsNameLockName(const std::string &name);

class NameLocks {
public:
    NameLocks() = default;
    ~NameLocks() { ReleaseAll(); }
    NameLocks(const NameLocks &) = delete;
    NameLocks &operator=(const NameLocks &) = delete;

    // The journal (in the names' folder) that stands for this writer's
    // claims: its owner files name it, so that a reader tells a live lock
    // by that journal alone.
    void StandFor(const std::string &journal) { m_journal = journal; }
    // Takes the lock of finalPath's name: 0; EEXIST where another writer
    // holds it; else the errno of the failing step, nothing left behind.
    int Take(const std::string &finalPath);
    // True when this writer took finalPath's lock and it is still its own
    // (a reader that took the writer for dead may have settled it since).
    bool Owns(const std::string &finalPath) const;
    // True when this writer took finalPath's lock (and has not given it up).
    bool Took(const std::string &finalPath) const { return m_owners.count(finalPath) != 0; }
    // Gives finalPath's lock up (only while it is still this writer's),
    // its removal tried again while the share holds it busy.
    void Release(const std::string &finalPath);
    void ReleaseAll();
    bool Empty() const { return m_owners.empty(); }

private:
    // Owns, looking again for a moment at an owner file a share's client
    // shows missing.
    bool OwnsForRelease(const std::string &finalPath) const;

    std::map<std::string, std::string> m_owners;  // final path -> its owner file's text
    std::string m_journal;
};

// True, with the lock folder's stat, when finalPath's name is locked by the
// writer whose journal (beside it) is journal: its owner file names that
// journal.  The set's claim of the name, made under the lock, came after it,
// however often the writer has renewed its journal since (JournalLease.h).
bool LockedFor(const std::string &finalPath, const std::string &journal, struct stat *lock);

// Removes the name locks among locks (lock folder paths found in folder)
// that no live writer's journal or claim in folder names: their writers are
// gone.  How many it removed.
int SettleDeadNameLocks(const std::string &folder, const std::vector<std::string> &locks);

}  // namespace fileio
