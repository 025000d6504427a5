#include "NameLocks.h"

#include "BusyRetry.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "ClaimedNames.h"
#include "FileSteps.h"
#include "FreshLook.h"
#include "JournalLease.h"
#include "PublishWritten.h"
#include "StagedFiles.h"
#include "WholeFile.h"
#include "WorkRemoval.h"
#include "WriterNames.h"

namespace fileio {

namespace {

constexpr char kLockSuffix[] = "~qtx.lock";
// Room for the dot and the suffix within 255 bytes; a longer name is cut
// and told apart by a hash of the whole.
constexpr std::size_t kLongestLockedName = 240;
constexpr std::size_t kCutLockedName = 200;

std::string OwnerPath(const std::string &lock) { return lock + "/" + kNameLockOwner; }

// This writer as its owner files name it: host, process, a token of its
// own, so that a lock made anew by another writer is never taken for this
// one, its journal's name, and the process's start, so that a reader of
// this computer tells whether the owner still runs.
std::string NewOwnerText(const std::string &journal)
{
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        const unsigned long long fallback = static_cast<unsigned long long>(std::time(nullptr)) ^ ::getpid();
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(fallback >> (8 * i));
    }
    char token[2 * sizeof random + 1] = {};
    for (std::size_t i = 0; i < sizeof random; ++i)
        std::snprintf(token + 2 * i, 3, "%02x", random[i]);
    const WorkFileWriter self = ThisWriter();
    std::string text = self.host;
    text.push_back('\0');
    text += std::to_string(self.pid);
    text.push_back('\0');
    text += token;
    text.push_back('\0');
    text += journal.empty() ? std::string() : FileNameOf(journal);
    text.push_back('\0');
    text += std::to_string(self.start);
    text.push_back('\0');
    return text;
}

// An owner file's fields, each ended by a NUL: host, process, token,
// journal, and (since owners name it) the process's start.
std::vector<std::string> OwnerFields(const std::string &owner)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < owner.size(); ++i)
        if (owner[i] == '\0') {
            fields.push_back(owner.substr(start, i - start));
            start = i + 1;
        }
    return fields;
}

// True, with the writer, when the owner file's text names a writer of this
// computer by its process (and start, where the owner names it).
bool OwnerOfThisComputer(const std::string &owner, WorkFileWriter *writer)
{
    const std::vector<std::string> fields = OwnerFields(owner);
    if (fields.size() < 2 || fields[0] != ThisHost() || fields[1].empty() || fields[1].size() > 10
        || fields[1].find_first_not_of("0123456789") != std::string::npos)
        return false;
    writer->host = fields[0];
    writer->pid = std::atol(fields[1].c_str());
    writer->start = 0;
    if (fields.size() >= 5 && !fields[4].empty() && fields[4].size() <= 18
        && fields[4].find_first_not_of("0123456789") == std::string::npos)
        writer->start = std::atoll(fields[4].c_str());
    return writer->pid > 0;
}

// The owner file's text into *text ("" for a lock without one); false when
// it could not be read, which tells nothing of its owner.  Read by opening
// it, which asks the disk and not a share client's cache; an I/O error, as
// a share's client answers for moments under load, is tried again.
bool ReadOwnerText(const std::string &lock, std::string *text)
{
    const int err = RetriedWhileUnreadable([&] {
        text->clear();
        if (ReadWholeFile(OwnerPath(lock), text, O_NOFOLLOW))
            return 0;
        text->clear();
        return errno == ENOENT ? 0 : errno;
    });
    return err == 0;
}

// The owner's journal an owner file names (in the lock's folder), or "".
std::string OwnersJournal(const std::string &lock, const std::string &owner)
{
    const std::vector<std::string> fields = OwnerFields(owner);
    if (fields.size() < 4 || fields[3].empty() || fields[3].find('/') != std::string::npos)
        return {};
    return FolderPart(lock) + fields[3];
}

// True while the journal at path stands for a live writer's work, and when
// the look at it fails: a share's client answers one with an I/O error now
// and then, and only a journal surely gone frees its writer's locks.
bool LiveJournal(const std::string &path)
{
    struct stat st;
    if (FreshLstat(path, &st) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    return ParseWorkFileName(FileNameOf(path), kClaimSuffix) ? !IsAbandonedClaimJournal(path)
                                                              : !IsAbandonedJournal(path);
}

std::string LockedNameHash(const std::string &name)
{
    unsigned long long hash = 14695981039346656037ULL;
    for (const unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", hash);
    return text;
}

}  // namespace

std::string NameLockPath(const std::string &finalPath)
{
    std::string name = FileNameOf(finalPath);
    if (name.size() > kLongestLockedName) {
        std::size_t end = kCutLockedName;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end;
        name = name.substr(0, end) + "." + LockedNameHash(name);
    }
    return FolderPart(finalPath) + "." + name + kLockSuffix;
}

bool IsNameLockName(const std::string &name)
{
    const std::size_t suffix = sizeof kLockSuffix - 1;
    return name.size() > suffix + 1 && name[0] == '.' && name.compare(name.size() - suffix, suffix, kLockSuffix) == 0;
}

int NameLocks::Take(const std::string &finalPath)
{
    const std::string lock = NameLockPath(finalPath);
    if (const int err = MakeDir(lock.c_str(), 0700))
        return err;
    // (A journal of another folder is named by none: no reader of this
    // one would find it.)
    const std::string journal = FolderPart(m_journal) == FolderPart(finalPath) ? m_journal : std::string();
    const std::string text = NewOwnerText(journal), owner = OwnerPath(lock);
    const int fd = ::open(owner.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        err = WriteAll(fd, text.data(), text.size());
        if (::close(fd) != 0 && !err)
            err = errno;
    }
    if (err) {
        RemoveWorkFile(owner, false);
        RemoveWorkFolder(lock, false);
        return err;
    }
    m_owners[finalPath] = text;
    return 0;
}

bool NameLocks::Owns(const std::string &finalPath) const
{
    const auto owner = m_owners.find(finalPath);
    std::string now;
    return owner != m_owners.end() && ReadOwnerText(NameLockPath(finalPath), &now) && now == owner->second;
}

bool NameLocks::OwnsForRelease(const std::string &finalPath) const
{
    const auto owner = m_owners.find(finalPath);
    if (owner == m_owners.end())
        return false;
    // A share's client may answer one look at a file just written with
    // ENOENT: an owner file missing is looked at again for a moment (one
    // another writer wrote since is told by its text).
    std::string now;
    const int err = RetriedWhile(ENOENT, std::chrono::seconds(1), [&] {
        if (!ReadOwnerText(NameLockPath(finalPath), &now))
            return EIO;
        return now.empty() ? ENOENT : 0;
    });
    return err == 0 && now == owner->second;
}

void NameLocks::Release(const std::string &finalPath)
{
    // One that is another writer's by now stays: only its own goes.  Its
    // removal is tried again while the share holds it: a reader on another
    // computer may be reading the owner file (EBUSY, or the removal pending
    // until it lets go, the folder not empty meanwhile), or the client
    // answers an I/O error for a moment; a lock left would show to users
    // as a folder of ours until the next reader cleared it.
    if (OwnsForRelease(finalPath)) {
        const std::string lock = NameLockPath(finalPath);
        const auto span = std::chrono::seconds(5);
        const int err = RetriedWhileAnyOf({EBUSY, EIO}, span, [&] { return Unlink(OwnerPath(lock).c_str()); });
        NoteLeftWork(OwnerPath(lock), err);
        if (err == 0)
            NoteLeftWork(lock, RetriedWhileAnyOf({EBUSY, EIO, ENOTEMPTY}, span, [&] { return RemoveDir(lock.c_str()); }));
    }
    m_owners.erase(finalPath);
}

void NameLocks::ReleaseAll()
{
    while (!m_owners.empty())
        Release(m_owners.begin()->first);
}

bool LockedFor(const std::string &finalPath, const std::string &journal, struct stat *lock)
{
    const std::string path = NameLockPath(finalPath);
    std::string owner;
    if (::lstat(path.c_str(), lock) != 0 || !S_ISDIR(lock->st_mode) || !ReadOwnerText(path, &owner))
        return false;
    const std::string owners = OwnersJournal(path, owner);
    return !owners.empty() && FileNameOf(owners) == FileNameOf(journal);
}

int SettleDeadNameLocks(const std::string &folder, const std::vector<std::string> &locks)
{
    if (locks.empty())
        return 0;
    // Each lock as it is now, before the journals are read: a writer writes
    // its journal before it makes its lock, so a lock made after this look
    // has a journal the reading below finds.  The looks ask the disk: a
    // share's client shows what it last saw of a name for a moment.
    struct Seen {
        std::string lock, owner;
        bool ownerRead;
        struct stat st;
    };
    std::vector<Seen> seen;
    for (const std::string &lock : locks) {
        // Listed, and now looked at.
        testing::BetweenLooks(lock);
        Seen one{lock, {}, false, {}};
        one.ownerRead = ReadOwnerText(lock, &one.owner);
        if (FreshLstat(lock, &one.st) == 0 && S_ISDIR(one.st.st_mode))
            seen.push_back(std::move(one));
    }
    // A lock of a writer of this computer goes once that process has ended,
    // whatever any look at its journal showed.  Otherwise a lock is its
    // owner's journal's while that lives (a writer gives its locks up before
    // its journal goes); one without an owner file, any live writer's that
    // names the name (read only then).  A lock whose owner or writers could
    // not be read stays.
    std::set<std::string> live;
    bool namesRead = false;
    int namesError = 0;
    auto isLive = [&](const Seen &one) {
        if (!one.ownerRead)
            return true;
        WorkFileWriter writer;
        if (OwnerOfThisComputer(one.owner, &writer) && IsGoneWriterOfThisComputer(writer))
            return false;
        const std::string journal = OwnersJournal(one.lock, one.owner);
        if (!journal.empty())
            return LiveJournal(journal);
        if (!namesRead) {
            namesRead = true;
            const std::string prefix = EntryPrefix(folder);
            for (const std::string &name : FilesNamedByLiveWriters(folder, &namesError))
                live.insert(NameLockPath(prefix + name));
        }
        return namesError != 0 || live.count(one.lock) != 0;
    };
    int removed = 0;
    for (const Seen &one : seen) {
        if (isLive(one))
            continue;
        testing::BetweenLooks(one.lock);
        // Only the lock judged: one made anew since stays.  An owner file
        // tells it by its text (each owner's token is its own); a lock
        // without one, by the folder's times.
        std::string ownerNow;
        if (!ReadOwnerText(one.lock, &ownerNow) || ownerNow != one.owner)
            continue;
        struct stat now;
        if (one.owner.empty()
            && (FreshLstat(one.lock, &now) != 0 || now.st_mtim.tv_sec != one.st.st_mtim.tv_sec
                || now.st_mtim.tv_nsec != one.st.st_mtim.tv_nsec))
            continue;
        // Tried again while the share holds it, as the writer's own release.
        RemoveWorkFile(OwnerPath(one.lock), false);
        const int err = RetriedWhileBusy(one.lock, [&] {
            return RetriedWhile(ENOTEMPTY, std::chrono::seconds(3),
                                [&] { return ::rmdir(one.lock.c_str()) == 0 ? 0 : errno; });
        });
        NoteLeftWork(one.lock, err);
        if (err == 0)
            ++removed;
    }
    return removed;
}

}  // namespace fileio
