// A set of files put into one folder all or nothing.  Each file is first
// written whole under a temporary name beside its final name (copied,
// hard-linked or written from text); Publish then gives every file its final
// name in the order staged (so the file that makes the set visible, a study's
// saver, goes last), never replacing a file.  Until Publish returns, a
// failure, an exception or the object's end removes every file the set made;
// a process killed in between leaves a journal that RecoverFolder, run by the
// next reader of the folder, uses to take the half-published set away again
// once the writer is known to be gone (WriterNames.h).  A move's sources go
// only once the set's names are synced to disk.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace fileio {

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

    // Names a file to remove once the set is in place (a moved file's
    // source): removed by Publish after the last final name is given, or by
    // RecoverFolder when the process died after that; never when the set is
    // not published.
    void RemoveOnPublish(const std::string &source);

    // Gives every staged file its final name.  0 when all are in place;
    // otherwise the errno of the failure (EEXIST when a final name is taken)
    // and everything this set made is gone again.
    int Publish();
    // After Publish: the errno of the first file of RemoveOnPublish that
    // would not go (it stays named in the journal), else 0.
    int SourceRemovalError() const { return m_sourceError; }
    // Removes everything made so far (also done by the destructor unless
    // Publish succeeded).
    void Abandon();

    bool Published() const { return m_published; }
    const std::vector<std::string> &FinalPaths() const { return m_finals; }

private:
    int Stage(const std::string &finalPath, int (*fill)(int out, const void *what), const void *what, mode_t mode);
    int WriteJournal(std::string *journal);

    std::vector<std::string> m_finals;
    std::vector<std::string> m_temps;
    std::vector<bool> m_placed;
    std::vector<std::string> m_sources;
    int m_sourceError = 0;
    bool m_published = false;
};

// Clears what dead writers left in folder: a half-published set is taken
// away again (its journal names the files), then dead writers' temporary
// files are removed.  Returns how many files it removed.
int RecoverFolder(const std::string &folder);

// The names (bare) in folder that sets still being put there by a live
// writer, of this computer or another, have given or will give to their
// files: until such a set is whole (no temporary of it left), no reader
// takes these files for finished ones (a study seen without its saver would
// get a second one).
std::set<std::string> FilesInFlight(const std::string &folder);

}  // namespace fileio
