// Publishing files whose bytes another writer put under a work name (DCMTK,
// unzip, libcurl, stdio): the bytes reach the disk before the file takes its
// name, and the name reaches the disk (its folder synced) before anything
// the file replaces, or was made from, is removed.  A power cut then leaves
// the old file or the new one, never neither and never a cut one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace fileio {

enum class Placement {
    Replace,    // over a file of that name
    NoReplace,  // EEXIST where the name is taken
};

// fsyncs the file at path (opened for reading): 0 or errno.
int SyncFile(const std::string &path);

// fsyncs many files at once: each one's write-back is started first, then a
// few threads sync them side by side, so that the file system commits them
// together instead of one journal commit a file; a helper thread that
// cannot start (the process at its thread limit) leaves its share to the
// calling thread.  One errno a path (0 synced).
std::vector<int> SyncSideBySide(const std::vector<std::string> &paths);

// Asks the system to start writing the file's bytes out now, without
// waiting: the sync that follows then finds most of them on their way.
void StartWriteback(int fd);

// For one large file that arrives over time (a fetched archive, a received
// object): each full 8 MiB written starts on its way to the disk at once,
// so the final sync has little left to wait for.
class WritebackStarter {
public:
    // bytesSoFar: how much of the file fd has been written.
    void Wrote(int fd, std::uint64_t bytesSoFar);

private:
    std::uint64_t m_started = 0;
};

// One file of a set placed at once: its error is set by PlaceAll.
struct Placing {
    std::string written, finalPath;
    int error = 0;
};

// Syncs written's bytes, then renames it to finalPath.  Its folder is not
// synced (see PublishedFolders).  0, or the errno of the failing step; on
// failure written is left where it was, for the caller to remove.
int PlaceWrittenFile(const std::string &written, const std::string &finalPath, Placement placement);

// One file on its own: PlaceWrittenFile, then a sync of finalPath's folder.
// A failing folder sync leaves the file under its final name (the caller
// keeps whatever it replaces elsewhere and reports the write as failed).
int PublishWrittenFile(const std::string &written, const std::string &finalPath,
                       Placement placement = Placement::Replace);

// A small file written whole: text under a work name beside path, synced,
// renamed over path (ReplaceFileWith), then path's folder synced.  0, or the
// errno of the failing step.
int PublishText(const std::string &path, const std::string &text, mode_t mode);

// True when the names a and b are one entry of one folder: the same name,
// or, on a folder that ignores letter case (exFAT, FAT, most SMB shares),
// names that differ only in letter case of which the folder lists one alone
// as it is spelt (through FUSE each spelling may show an inode of its own,
// and a stale size and times).  Both must exist.  Names that fold apart
// never cost a listing.  A hard link is another entry.  error, when given,
// receives the errno of a folder that could not be listed to tell (0
// otherwise; false then).
bool SameEntry(const std::string &a, const std::string &b, int *error = nullptr);

// True when the names a and b lead to one file: the same device and inode,
// or one entry (SameEntry).  error as for SameEntry.
bool SameFile(const std::string &a, const std::string &b, int *error = nullptr);

// Syncs the folder holding published, then removes replaced (an older
// record, a source the new file was made from): a failed sync keeps
// replaced, and so does a replaced name that leads to the published file
// itself (the new file was written over the old one under a name of other
// letter case).  0 (also when replaced is already gone), or the errno.
int RemoveReplacedFile(const std::string &published, const std::string &replaced);

// A set of files published one by one (a move's images, an archive's
// members), whose folders are synced once for the whole set.
class PublishedFolders {
public:
    // PlaceWrittenFile, remembering finalPath's folder.
    int Place(const std::string &written, const std::string &finalPath, Placement placement = Placement::Replace);
    // Places many files at once: their bytes are synced side by side
    // (SyncSideBySide), then each takes its name in order.  Each
    // item's error tells how it went (a file whose sync failed keeps its
    // work name).
    void PlaceAll(std::vector<Placing> &items, Placement placement);
    // Syncs each folder a file was placed in since the last call, once:
    // 0, or the errno of the first failure.
    int SyncAll();
    bool Empty() const { return m_folders.empty(); }

private:
    std::set<std::string> m_folders;
};

// The folder part of path, with its separator ("./" for a bare name).
std::string FolderPart(const std::string &path);
// folder as the start of its entries' paths: with a separator at its end,
// or "" for the current folder.
std::string EntryPrefix(const std::string &folder);

}  // namespace fileio
