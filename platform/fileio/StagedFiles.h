// A set of files put into one folder all or nothing.  Each file is first
// written whole under a temporary name beside its final name (copied,
// hard-linked, written from text, or written by another writer into a work
// file of the set); its write-back starts as it is written, but nothing is
// waited for until Publish, which syncs every file side by side (the file
// system commits them together: one flush for the set, not one a file),
// then gives every file its final name in the order staged (so the file
// that makes the set visible, a study's saver, goes last), never replacing a
// file unless staged to (IfTaken::Replace), and syncs the folder once.
// Until Publish returns, a failure, an exception or the object's end
// removes every file the set made; a process killed in between leaves a
// journal that RecoverFolder, run by the next reader of the folder, uses to
// take the half-published set away again once the writer is known to be
// gone (WriterNames.h).  A move's sources are taken from their places
// before any name is given (TakeOnPublish) and go only once the set's names
// are synced to disk.
#pragma once

#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "JournalLease.h"
#include "NameLocks.h"

namespace fileio {

// What Publish does where a staged file's final name is already taken.
enum class IfTaken {
    Fail,           // the set fails (EEXIST)
    KeepExisting,   // the file there stays and the staged copy is dropped:
                    // for names that stand for one object (a DICOM instance)
    KeepSameBytes,  // as KeepExisting where the file there holds the same
                    // bytes (the same fetch made twice, or two at once), else
                    // as Fail
    Replace,        // the file there is replaced in one step (a record of a
                    // fixed name saved again): only for a set of that one
                    // file, whose old file is then never left half-replaced
                    // and never taken away again with the set
};

class StagedFiles {
public:
    StagedFiles() = default;
    ~StagedFiles();
    StagedFiles(const StagedFiles &) = delete;
    StagedFiles &operator=(const StagedFiles &) = delete;

    // Stages a copy of source's bytes (its mode and times kept, owner-writable)
    // for finalPath: 0, or the errno of the failing step.
    int StageCopy(const std::string &source, const std::string &finalPath);
    // Stages source itself for finalPath by a hard link where both lie on one
    // file system, else by a copy: 0, or the errno.
    int StageLinkOrCopy(const std::string &source, const std::string &finalPath);
    // Stages a new file holding text for finalPath: 0, or the errno.
    int StageText(const std::string &text, const std::string &finalPath, mode_t mode = 0644);

    // Makes a work file beside finalPath that belongs to the set, for the
    // caller to write and close: the open descriptor, or -1 with errno.  It
    // takes finalPath's name at Publish; Discard drops it on its own.
    int CreateWorkFile(const std::string &finalPath, mode_t mode, std::string *workPath,
                       IfTaken ifTaken = IfTaken::Fail);
    // Adopts a work file another writer (DCMTK, libcurl) wrote and closed:
    // workPath must be a work file name beside finalPath (TemporaryName or
    // CreateTemporaryBeside of finalPath).  0, or EINVAL for another name.
    int StageWritten(const std::string &workPath, const std::string &finalPath, IfTaken ifTaken = IfTaken::Fail);
    // Removes one staged file (made by CreateWorkFile or adopted) and
    // forgets it: a file the writer could not finish.
    void Discard(const std::string &workPath);
    // True when a staged file will take that final name: a writer that picks
    // free names takes none the set has claimed.
    bool Claims(const std::string &finalPath) const { return m_claimed.count(finalPath) != 0; }
    // The work file staged for finalPath, or "" (a writer that finds the
    // name claimed compares what it would put there).
    std::string WorkFileFor(const std::string &finalPath) const;
    std::size_t Size() const { return m_entries.size(); }

    // Names a file to remove once the set is in place (a moved file's
    // source, a record the set's file replaces): removed by Publish after
    // the last final name is given, or by RecoverFolder when the process
    // died after that; never when the set is not published, and never where
    // the name leads to one of the set's own files (a folder that ignores
    // letter case, SameEntry).
    void RemoveOnPublish(const std::string &source);
    // Names a file the set moves here (a moved study's file or saver), so
    // that the move ends with it in one place only.  Publish takes each
    // such file from its place before any final name is given (renames it
    // to a hidden work name beside it, kTakenSuffix); a file that cannot be
    // taken (held open on a share: EBUSY, or EIO through kio-fuse, after
    // 3 s of tries, for a reader on another computer lets go within moments; immutable: EPERM) fails the set
    // before anything is named, every file taken goes back under its name
    // and FailedSource names it.  Once the set's names are on disk the taken
    // files go.  The set's journal, and one in each folder files are taken
    // from, name them: RecoverFolder, run in either folder after a kill,
    // puts them back while the set is not whole, else removes them.
    void TakeOnPublish(const std::string &source);

    // Syncs every staged file, gives each its final name and syncs the
    // folder.  0 when all are in place; otherwise the errno of the failure
    // (EEXIST when a final name is taken by a file its IfTaken may not
    // keep) and everything this set made is gone again.  A set that moves
    // sources counts as in place once named: a folder that cannot be
    // synced then keeps the sources (SourceRemovalError).
    int Publish();
    // After Publish: the errno of the first file of RemoveOnPublish that
    // would not go (it stays named in the journal), else 0.
    int SourceRemovalError() const { return m_sourceError; }
    // After a Publish that failed taking a file of TakeOnPublish: that
    // file, else "".
    const std::string &FailedSource() const { return m_failedSource; }
    // After a Publish whose sources would not go, and only while every one
    // of them is still there: the set's files go again, then its journal,
    // so that the folder holds what it held before (a new record must not
    // stand beside the one it was to replace).  0; EBUSY when a source is
    // gone already (the set stays, its journal for a later recovery to
    // finish); EINVAL for a set that replaced a file (the old one is gone);
    // else the errno of a failing removal.
    int TakeBack();
    // Removes everything made so far (also done by the destructor unless
    // Publish succeeded); a file that replaced another under its name stays.
    void Abandon();

    bool Published() const { return m_published; }
    // The final names of the files staged, in order (after Publish, the
    // ones that took their name or were already there).
    std::vector<std::string> FinalPaths() const;

private:
    struct Entry {
        std::string finalPath, temp;
        IfTaken ifTaken = IfTaken::Fail;
        bool placed = false;   // renamed to its final name
        bool dropped = false;  // its final name was taken by a file kept there
        // Dropped after the journal named it: the work file stays until the
        // set's names are on disk, so that a recovery before then never
        // takes the file there for this set's.
        bool workLeft = false;
        bool stoodBefore = false;  // a file its name replaces was there
    };
    // A file of TakeOnPublish: taken under a work name beside it, recorded
    // in the journal of its folder too.
    struct Taken {
        std::string source, taken, journal;
        bool done = false;  // renamed to its work name
    };
    static bool KeepsTaken(const Entry &entry);
    // True when the set claimed finalPath under a lock that is no longer
    // its own (a reader took this writer for dead and settled it): the file
    // there may be another writer's now, and stays.
    bool ForeignNameLeft(const std::string &finalPath) const;
    int PlanTaking();
    int TakeSources(const std::string &journal);
    bool PutSourcesBack(const std::string &journal);
    bool RemoveTakenSources();
    int Stage(const std::string &finalPath, int (*fill)(int out, const void *what), const void *what, mode_t mode);
    void Add(const std::string &finalPath, const std::string &temp, IfTaken ifTaken);
    int SyncStaged();
    int GiveNames(const std::string &journal);
    int WriteJournal(std::string *journal);

    std::vector<Entry> m_entries;
    std::set<std::string> m_claimed;
    std::vector<std::string> m_sources;
    std::vector<Taken> m_taken;
    std::string m_failedSource;
    std::string m_journal;  // kept after Publish while sources are left
    // Keeps the set's journals fresh while they stand for its work.
    JournalLease m_lease;
    // The locks of the names the set claimed (a folder without hard links),
    // held until the set is whole or taken away again.
    NameLocks m_locks;
    int m_sourceError = 0;
    bool m_published = false;
};

// Clears what dead writers left in folder: a half-published set is taken
// away again (its journal names the files), then dead writers' temporary
// files and scratch folders (ScratchFolders.h) are removed.  Returns how
// many it removed.  A folder that cannot be listed has nothing cleared:
// error, when given, receives the errno (else 0), for a reader that must
// not take the folder for one without leftovers.
int RecoverFolder(const std::string &folder, int *error = nullptr);

// The names (bare) in folder that sets still being put there by a live
// writer, of this computer or another, have given or will give to their
// files: until such a set is whole (no temporary of it left), no reader
// takes these files for finished ones (a study seen without its saver would
// get a second one).  A file that stood under such a name before the set
// (one the set replaces in one step) is not among them.  error, when given,
// receives the errno of a folder that cannot be listed (else 0): its empty
// set then tells nothing.
std::set<std::string> FilesInFlight(const std::string &folder, int *error = nullptr);

// The names (bare) in folder that a set already in place replaces: files
// named in a journal to go once the set's files have their names, whose set
// has all its names now (its writer is removing them, or died or failed
// before it could).  A reader takes the set's new files in their place,
// whoever wrote it; error as for FilesInFlight.
std::set<std::string> FilesBeingReplaced(const std::string &folder, int *error = nullptr);

// The names (bare) in folder that a live writer's journal or claim there
// names, whether its set is whole yet or not (a move's taken files among
// them): a reader whose look at the folder may be seconds stale writes no
// record of its own for such files, whose writer's record may be on its way.
// error (when given) gets the errno of a listing that failed, 0 otherwise.
std::set<std::string> FilesNamedByLiveWriters(const std::string &folder, int *error = nullptr);

namespace testing {
// Runs hook inside every Publish from now on, once the journal is written
// and just before the first final name is given (nullptr: none): tests put
// another writer's file there, as a fetch racing this one would.
void RunBeforeNaming(std::function<void()> hook);
}  // namespace testing

}  // namespace fileio
