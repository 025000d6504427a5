// How a set's journal (StagedFiles) names its files, so that every computer
// that reads the folder reads it alike, whatever path it mounts the share
// at: a file of the journal's own folder by its bare name, a file of
// another folder of the same disk (a move's other folder) by a path
// relative to the journal's folder, and only a file of another disk by its
// absolute path.  Such a journal also says which final names stood before
// its set (a reader whose look at the folder may be a few seconds stale
// cannot tell them from its set's own), and it is kept fresh by its writer
// while the writer works (JournalLease.h).  A journal of the previous kind
// named every file by its writer's absolute path; it is still read.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fileio {

// The ending of a set's journal's work file name (WriterNames.h).
inline constexpr char kJournalSuffix[] = ".journal";

using PathPairs = std::vector<std::pair<std::string, std::string>>;

struct JournalContents {
    PathPairs pairs;               // the files as this reader reaches them
    std::set<std::string> before;  // final paths that stood before the set
    bool relative = false;         // of this kind: relative names, a lease, before
};

// The text of a journal at journalPath naming pairs (paths as this process
// reaches them; a pair of names, or a name and "") and the final paths in
// before, which stood before the set.
std::string JournalText(const std::string &journalPath, const PathPairs &pairs,
                        const std::set<std::string> &before = {});

// The journal at path, its names as this reader reaches them.  A journal of
// the previous kind gives its paths as written.
JournalContents ReadJournalAt(const std::string &path);

// True when the journal at path is of this kind (its writer keeps it fresh).
bool IsLeasedJournal(const std::string &path);

// True when the folder path lies in can be reached from here: else nothing
// can be told about the file (another computer's path, a folder this mount
// does not show), which is never taken for gone.
bool FolderReachable(const std::string &path);

}  // namespace fileio
