// The files of one study put into a folder all or nothing, for the study's
// copy, unique copy and move: every file is staged under a temporary name
// beside its final name, then all are published in the order staged (the
// savers last, so a study becomes visible only once it is whole).  A
// failure, or the object's end before Publish, removes everything it made;
// a killed process leaves what the destination's next recovery removes (or,
// for a move killed once all was in place, the sources it finishes removing).
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

#include "StagedFiles.h"

class CFDS;
class CStudySaver;

class CStagedStudyFiles {
public:
    // folder: the destination, any separators; kept with a trailing '/'.
    explicit CStagedStudyFiles(const std::string &folder);

    const std::string &Folder() const { return m_folder; }
    // The destination path of a file of this name.
    std::string FinalFor(const std::string &source) const;
    // The bare names staged so far: the files that will lie in the folder.
    const std::set<std::string> &Arriving() const { return m_arriving; }

    // Each stage gives 0 or the errno of the failure.
    int Copy(const std::string &source, const std::string &finalPath);
    // A hard link where source and folder share a file system, else a copy.
    int LinkOrCopy(const std::string &source, const std::string &finalPath);
    // A new file holding text, for the file source's copy: with the
    // permissions a copy of source gets (owner-writable; 0644 when source
    // cannot be looked at).
    int TextFor(const std::string &text, const std::string &source, const std::string &finalPath);

    // A free path in the folder for a file named like source: its own name
    // when that is free, else a made-up one (names staged here count as
    // taken); "No free file name in the folder." is thrown when there is none.
    std::string FreePathLike(const std::string &source) const;
    // A record of a staged file under its final path (the file itself
    // appears there only when published); the caller owns it.
    static CFDS *RecordOf(const std::string &finalPath, const std::string &source);

    // A file to remove once everything is in place (a moved file's source);
    // a process killed after that leaves it to the folder's recovery.
    void RemoveOnPublish(const std::string &source);
    // A file the set moves here: taken from its place before anything is
    // published, gone once everything is (StagedFiles::TakeOnPublish).
    void TakeOnPublish(const std::string &source) { m_set.TakeOnPublish(source); }
    // After a Publish that failed on a file of TakeOnPublish: that file.
    const std::string &FailedSource() const { return m_set.FailedSource(); }
    // Gives every staged file its final name: 0, or the errno (EEXIST when a
    // name is taken), and then nothing is left.
    int Publish();
    int SourceRemovalError() const { return m_set.SourceRemovalError(); }
    bool Published() const { return m_set.Published(); }
    // Takes a published set away again (a step after publishing failed).
    void Withdraw();

private:
    void Note(const std::string &finalPath);

    fileio::StagedFiles m_set;
    std::string m_folder;
    std::set<std::string> m_arriving;
    std::set<std::string> m_finals;
};


// A saver that a study's move takes along: written relisted (its entries
// naming the files at their new places) or moved as it is; failure is the
// move's result when this saver cannot go.
struct MovedSaver {
    CStudySaver *saver = nullptr;
    bool relist = false;
    int failure = 2;
};

// Moves a study's files (each companion before its file) and then its
// savers into folder, all or nothing: a hard link where the file system
// allows (else a copy), published with the savers last.  Every source is
// taken from its place before anything is published and removed once
// everything is in place, so that the study ends whole in one place; a
// source that cannot be taken (held open on a share, immutable) fails the
// move, every source back where it was.  A file in a folder that refuses
// writes (a disc) is copied and left where it was.  0, 1 when a file could
// not be moved, or the failure of the first saver that could not; the
// study is then left whole where it was, and LastMoveFailure says why.
int MoveStudyFiles(const std::string &folder, const std::vector<std::string> &files,
                   const std::vector<MovedSaver> &savers);

// Why this thread's last MoveStudyFiles since ForgetMoveFailure failed:
// the file that could not be moved (or taken from its folder) and the
// system's reason; "" after a move that succeeded.
const std::string &LastMoveFailure();
void ForgetMoveFailure();
