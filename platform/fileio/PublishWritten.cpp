/*
 * Gives work files their final names in a fixed order: the bytes are synced, then the rename, then
 * the folder's sync, and only after that may a replaced file go. PublishWrittenFile and
 * PublishText sync the folder themselves, while PublishedFolders collects folders until SyncAll,
 * so a power cut before that call may still lose its names. SameEntry and SameFile keep
 * RemoveReplacedFile from deleting the new file through another spelling of its name.
 */
#include "PublishWritten.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

#include "CaseFolding.h"
#include "FileSteps.h"
#include "FolderEntries.h"
#include "StartThread.h"
#include "WorkRemoval.h"
#include "WriterNames.h"

namespace fileio {

namespace {

constexpr std::uint64_t kWritebackChunk = 8u << 20;

void StartPathWriteback(const std::string &path)
{
    // A failed open is passed over, since this is only a head start: SyncFile opens the path again
    // and reports the error.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return;
    StartWriteback(fd);
    ::close(fd);
}

// Gives written its final name as placement says: 0 or errno.
int GiveName(const std::string &written, const std::string &finalPath, Placement placement)
{
    return placement == Placement::Replace ? Rename(written.c_str(), finalPath.c_str())
                                           : RenameNoReplace(written.c_str(), finalPath.c_str());
}

}  // namespace

bool SameEntry(const std::string &a, const std::string &b, int *error)
{
    if (error)
        *error = 0;
    const std::string nameA = FileNameOf(a), nameB = FileNameOf(b);
    // Names that differ in more than letter case are two entries.
    if (!FoldAlike(nameA, nameB))
        return false;
    struct stat x, y, folderA, folderB;
    const std::string folder = FolderPart(a);
    // The entries are compared by lstat, so a symbolic link counts as itself; their folders by
    // stat, so two paths that reach one folder through a link still match.
    if (::lstat(a.c_str(), &x) != 0 || ::lstat(b.c_str(), &y) != 0 || x.st_dev != y.st_dev
        || ::stat(folder.c_str(), &folderA) != 0 || ::stat(FolderPart(b).c_str(), &folderB) != 0
        || folderA.st_dev != folderB.st_dev || folderA.st_ino != folderB.st_ino)
        return false;
    if (nameA == nameB)
        return true;
    // Only the folder's listing tells, never the two stats: through FUSE
    // each spelling has a node of its own, which may show its file as it
    // was up to a second ago.
    bool listedA = false, listedB = false;
    const FolderListing dir = OpenFolderListing(folder.c_str());
    int err = dir ? ReadFolderEntries(dir.get(), [&](const std::string &name) {
        listedA = listedA || name == nameA;
        listedB = listedB || name == nameB;
        return !(listedA && listedB);
    })
                  : errno;
    // This false means "not known", not "two entries": a caller about to delete one of the names
    // must look at error first.
    if (err) {
        if (error)
            *error = err;
        return false;
    }
    // Both names found: the folder tells letter case apart, and holds two.
    return !(listedA && listedB);
}

bool SameFile(const std::string &a, const std::string &b, int *error)
{
    if (error)
        *error = 0;
    struct stat x, y;
    if (::lstat(a.c_str(), &x) != 0 || ::lstat(b.c_str(), &y) != 0 || x.st_dev != y.st_dev)
        return false;
    // Equal inodes also cover hard links, which SameEntry tells apart. Equal paths count as one
    // file even if the inode changed between the two lstats.
    if (x.st_ino == y.st_ino || a == b)
        return true;
    // Two inodes may still be one file where the folder ignores letter case.
    return SameEntry(a, b, error);
}

void StartWriteback(int fd)
{
    // Offset 0 with length 0 means the whole file. The call makes nothing durable and its result
    // is dropped; the later sync is what counts.
    if (!testing::SyncsOff())
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void WritebackStarter::Wrote(int fd, std::uint64_t bytesSoFar)
{
    if (bytesSoFar < m_started + kWritebackChunk)
        return;
    // Rounds down to a full chunk: at 20 MiB written with nothing started, 0 to 16 MiB goes out,
    // and the next call that does anything is at 24 MiB or more. The tail is left to the final
    // sync. m_started belongs to one file, so each file needs its own starter.
    const std::uint64_t upTo = bytesSoFar - bytesSoFar % kWritebackChunk;
    if (!testing::SyncsOff())
        ::sync_file_range(fd, static_cast<off64_t>(m_started), static_cast<off64_t>(upTo - m_started),
                          SYNC_FILE_RANGE_WRITE);
    m_started = upTo;
}

std::vector<int> SyncSideBySide(const std::vector<std::string> &paths)
{
    for (const std::string &path : paths)
        StartPathWriteback(path);
    std::vector<int> errors(paths.size(), 0);
    std::atomic<std::size_t> next{0};
    auto syncSome = [&] {
        // The atomic counter gives each index to one thread, and each thread writes only the
        // elements it drew, so errors needs no lock.
        for (std::size_t i; (i = next++) < paths.size();)
            errors[i] = SyncFile(paths[i]);
    };
    std::vector<std::thread> helpers;
    // One path gets no helper, 5 paths get 2, and 40 get the full 15, with the calling thread
    // working beside them.
    const std::size_t count = std::min<std::size_t>(paths.size() / 2, 15);
    for (std::size_t t = 0; t < count; ++t) {
        std::optional<std::thread> helper = threads::StartThread(syncSome);
        // At the thread limit: this thread syncs whatever no helper takes.
        if (!helper)
            break;
        helpers.push_back(std::move(*helper));
    }
    syncSome();
    // The helpers use paths, errors and next by reference, so they must end before this function
    // returns.
    for (std::thread &helper : helpers)
        helper.join();
    return errors;
}

std::string FolderPart(const std::string &path)
{
    // "a/b" gives "a/", "/b" gives "/", and "b" gives "./".
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string EntryPrefix(const std::string &folder)
{
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

int SyncFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno;
    const int err = Sync(fd);
    ::close(fd);
    return err;
}

int PlaceWrittenFile(const std::string &written, const std::string &finalPath, Placement placement)
{
    if (const int err = SyncFile(written))
        return err;
    return GiveName(written, finalPath, placement);
}

int PublishWrittenFile(const std::string &written, const std::string &finalPath, Placement placement)
{
    if (const int err = PlaceWrittenFile(written, finalPath, placement))
        return err;
    return SyncFolder(FolderPart(finalPath));
}

int PublishText(const std::string &path, const std::string &text, mode_t mode)
{
    if (const int err = ReplaceFileWith(path, text, mode))
        return err;
    return SyncFolder(FolderPart(path));
}

int RemoveReplacedFile(const std::string &published, const std::string &replaced)
{
    if (const int err = SyncFolder(FolderPart(published)))
        return err;
    // Kept apart from SameFile's answer: when the folder cannot be listed, the two names may be
    // one file, so replaced stays and the error is returned.
    int listing = 0;
    if (SameFile(published, replaced, &listing))
        return 0;
    if (listing)
        return listing;
    // (A share's client answers EBUSY, or EIO, while another computer reads it.)
    const int err = RemoveWhenFree(replaced);
    return err == ENOENT ? 0 : err;
}

int PublishedFolders::Place(const std::string &written, const std::string &finalPath, Placement placement)
{
    const int err = PlaceWrittenFile(written, finalPath, placement);
    // A failed placement adds no folder, as no name there changed.
    if (!err)
        m_folders.insert(FolderPart(finalPath));
    return err;
}

void PublishedFolders::PlaceAll(std::vector<Placing> &items, Placement placement)
{
    std::vector<std::string> written;
    for (const Placing &item : items)
        written.push_back(item.written);
    // All syncs end before the first rename, and the errors come back in the order of items, so
    // index i fits both lists.
    const std::vector<int> errors = SyncSideBySide(written);
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i].error = errors[i];
    for (Placing &item : items) {
        if (item.error)
            continue;
        item.error = GiveName(item.written, item.finalPath, placement);
        if (!item.error)
            m_folders.insert(FolderPart(item.finalPath));
    }
}

int PublishedFolders::SyncAll()
{
    int first = 0;
    // A failing folder does not stop the others from being synced; only the first error is kept.
    for (const std::string &folder : m_folders) {
        const int err = SyncFolder(folder);
        if (err && !first)
            first = err;
    }
    // Cleared after a failure too, so a second call does not try the failed folder again and
    // returns 0 if nothing was placed in between.
    m_folders.clear();
    return first;
}

}  // namespace fileio
