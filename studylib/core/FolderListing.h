// Listing of one study folder: the files a scan looks at and the sub-folders
// it offers for browsing.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "afx.h"

struct FolderFileEntry {
    std::string name;      // name and extension
    std::string path;      // folder, '/', name
    std::int64_t size = 0;
    std::string dateText;  // "%4d%02d%02d" of the local last-write date
};

// "%4d%02d%02d" (year, month 1-12, day) of the local time of the last write
// when that is positive, else of the creation time when that is positive, else
// of an all-zero time ("19000100").
std::string FileDateText(std::int64_t writeTime, std::int64_t creationTime);

// The path of a sub-folder entry: the folder, a '/' when needed and the name;
// ".." gives the parent folder (the folder, a trailing separator ignored, up
// to its last separator, then '/'; just "/" without one).
std::string SubFolderPath(const std::string &folder, const std::string &entryName);

// Inserts the path after every path that does not compare greater without
// letter case, so the list stays in ascending case-insensitive order.
void InsertFolderPathSorted(CStringArray &list, const CString &path);

// What a listing could not read.
struct FolderTrouble {
    // The errno that kept the folder from being listed (0: it was listed).
    int error = 0;
    // Entries of a listed folder that cannot be read, each with its path,
    // its errno and whether it is a sub-folder: a sub-folder that may not
    // be opened or searched, or a link whose target may not be reached.
    struct Entry {
        std::string path;
        int error = 0;
        bool folder = false;
    };
    std::vector<Entry> unreadable;
};

// The line that tells the user an entry of FolderTrouble cannot be read,
// with the system's text for why.
std::string UnreadableEntryNote(const FolderTrouble::Entry &entry);

// The line that tells the user a work file of the library's own (a
// journal, a claim, a lock) would not go, with the system's text for why.
std::string LeftWorkNote(const std::string &path, int error);

// An empty file a listing passed over, as it saw it: a writer that claims a
// name before renaming its file over the claim (a folder without a rename
// that refuses to replace, nor hard links) shows such a placeholder.
struct PassedEmptyFile {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

// True while the folder still holds that very empty file under its name:
// a placeholder renamed over (or gone) since the listing passed it means a
// file arrived that the listing left out.
bool StillTheEmptyFile(const std::string &folder, const PassedEmptyFile &file);

// Lists the folder.  Hidden entries (names starting with '.', other than
// "..") and entries that are neither files nor folders are skipped, and so
// are files of size 0 and the entry ".".  Files are appended to files in
// ascending case-insensitive name order; sub-folders go into subFolders with
// InsertFolderPathSorted.  names, when given, receives every name read but
// the hidden ones and "..", whatever it turned out to be.  False when the
// folder cannot be listed: it cannot be opened or read, or its entries may
// not be looked at (a folder that may be read but not searched); the lists
// are then left as they are and trouble, when given, holds the errno.  A
// listing is never cut short silently: what cannot be read is an error,
// never an empty folder.  Entries that cannot be read in a folder that was
// listed go into trouble's unreadable ones.  empties, when given, receives
// the empty files passed over.
bool ListFolder(const std::string &folder, std::vector<FolderFileEntry> &files, CStringArray &subFolders,
                std::set<std::string> *names = nullptr, FolderTrouble *trouble = nullptr,
                std::vector<PassedEmptyFile> *empties = nullptr);

// The names in the folder but the hidden ones and "..", read without looking
// at the entries: what a listing's names are checked against, so that one
// that the folder changed under is made again (empty when it cannot be read;
// error, when given, then receives the errno, else 0).  hidden, when given,
// receives the hidden names read.
std::set<std::string> ListedNames(const std::string &folder, int *error = nullptr,
                                  std::vector<std::string> *hidden = nullptr);
