#include "StagedFiles.h"

#include "BusyRetry.h"

#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <utility>

#include "ClaimedNames.h"
#include "DiskAbilities.h"
#include "FileCopy.h"
#include "FileSteps.h"
#include "FolderEntries.h"
#include "FreshLook.h"
#include "JournalLease.h"
#include "JournalText.h"
#include "PublishWritten.h"
#include "ScratchFolders.h"
#include "WorkRemoval.h"
#include "WriterNames.h"

namespace fileio {

namespace {

// Made when the library loads, so that it is destroyed after the exit hook
// has stopped the work that may use it (and with its module when a host
// unloads one).
std::function<void()> g_beforeNaming;

std::function<void()> &BeforeNaming() { return g_beforeNaming; }

// (Asked of the disk: another computer's writer may have renamed the name
// away a moment ago, FreshLook.h.)
bool Exists(const std::string &path) { return StandsThereNow(path); }

// Copies the source's bytes into out, then gives out the source's mode
// (owner-writable) and times and flushes it.
int CopyInto(int out, const void *what)
{
    const std::string &source = *static_cast<const std::string *>(what);
    struct stat st;
    const int in = OpenRegularFile(source, &st);
    if (in < 0)
        return errno;
    const int err = CopyOpenFileUnsynced(in, st, out, (st.st_mode & 07777) | S_IRUSR | S_IWUSR);
    ::close(in);
    return err;
}

int TextInto(int out, const void *what)
{
    const std::string &text = *static_cast<const std::string *>(what);
    const int err = WriteAll(out, text.data(), text.size());
    if (!err)
        StartWriteback(out);
    return err;
}

bool InFolder(const std::string &path, const struct stat &folder)
{
    struct stat st;
    return ::stat(FolderPart(path).c_str(), &st) == 0 && st.st_dev == folder.st_dev && st.st_ino == folder.st_ino;
}

// True when a file to remove once the set is in place is one of the set's
// final names (pairs as a journal names them): on a folder that ignores
// letter case, a record saved again under a name of other case is that
// file.  Such a name never goes (a hard link of a moved file does).
bool IsOneOfTheSets(const std::string &source, const std::vector<std::pair<std::string, std::string>> &pairs)
{
    for (const auto &pair : pairs)
        if (!pair.second.empty() && SameEntry(pair.first, source))
            return true;
    return false;
}

// True when the file under a final name is one that stood there before the
// set (a record the set replaces in one step, or another writer's file):
// its temporary is still there and it is neither that temporary (the
// link-and-unlink fallback cut between its steps) nor an empty claim made
// after the journal.  Such a file is whole, and no undoing takes it away.
// Judged from one look at each name, the final name first: a writer only
// ever takes a temporary away, so one still there after that look was there
// at it, and the file then under the final name (as that look saw it) is
// told from the set's own by that look alone.  Looked at the other way
// round, a file named between the two looks would read as one from before.
bool StoodBefore(const std::pair<std::string, std::string> &pair, const struct stat *journal,
                 const std::string &journalPath = std::string())
{
    struct stat final, temporary;
    const bool named = FreshLstat(pair.first, &final) == 0;
    testing::BetweenLooks(pair.first);
    if (!named || FreshLstat(pair.second, &temporary) != 0)
        return false;
    const bool sameFile = final.st_dev == temporary.st_dev && final.st_ino == temporary.st_ino;
    // The journal's time is that of its last renewal: a claim made earlier
    // under the name's lock of this journal is the set's all the same.
    struct stat lock;
    const bool claim = (journal && IsClaimAfter(final, *journal))
                       || (!journalPath.empty() && LockedFor(pair.first, journalPath, &lock) && IsClaimAfter(final, lock));
    return !sameFile && !claim;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Renames a move's source to its work name, tried again while a reader on
// another computer holds it open: the share refuses the rename, which
// smbnetfs and gvfs pass on as EBUSY and kio-fuse as EIO.  A rename that
// answered EIO yet was done (the client lost the server's answer) shows as
// the source gone and its work name there: taken.
int TakeFromItsPlace(const std::string &source, const std::string &taken)
{
    bool unsure = false;
    const int err = RetriedWhileAnyOf({EBUSY, EIO}, std::chrono::seconds(3), [&] {
        const int answer = Rename(source.c_str(), taken.c_str());
        unsure = unsure || answer == EIO;
        return answer;
    });
    struct stat st;
    if (err == ENOENT && unsure && FreshLstat(taken, &st) == 0 && FreshLstat(source, &st) != 0)
        return 0;
    return err;
}

// A pair (source, work name) of a file a move took from its place: the work
// name is a taken file's name beside the source.
bool IsTakenPair(const std::pair<std::string, std::string> &pair)
{
    return !pair.second.empty() && ParseWorkFileName(FileNameOf(pair.second), kTakenSuffix)
           && FolderPart(pair.first) == FolderPart(pair.second);
}

// A journal's names as this reader reaches them.  One of the previous kind
// names files by its writer's absolute paths, which on another computer
// lead nowhere: for a reader that only looks (lookAlike), a staged file
// (always one of the journal's own folder) and a taken one of a source
// folder's journal (always one of that folder) are then looked for by their
// names in the journal's folder; an undoing acts on no such guess.
JournalContents ReadJournal(const std::string &path, bool lookAlike)
{
    JournalContents read = ReadJournalAt(path);
    if (read.relative || !lookAlike)
        return read;
    const std::string folder = FolderPart(path);
    bool staged = false;
    for (const auto &pair : read.pairs)
        staged = staged || (!pair.second.empty() && !IsTakenPair(pair));
    for (auto &pair : read.pairs)
        if (!pair.second.empty() && (!IsTakenPair(pair) || !staged) && !FolderReachable(pair.first)) {
            pair.first = folder + FileNameOf(pair.first);
            pair.second = folder + FileNameOf(pair.second);
        }
    return read;
}

// True when a path the journal names leads to no folder here: nothing can
// be told of its file, and no undoing acts on such a journal.
bool NamesUnreachable(const Pairs &pairs)
{
    for (const auto &pair : pairs)
        if (!FolderReachable(pair.first) || (!pair.second.empty() && !FolderReachable(pair.second)))
            return true;
    return false;
}

// A pair naming another journal of the same move (the set's, or one in a
// folder files were taken from).
bool IsJournalPair(const std::pair<std::string, std::string> &pair)
{
    return pair.second.empty() && ParseWorkFileName(FileNameOf(pair.first), kJournalSuffix);
}

int SyncFoldersOf(const Pairs &taken)
{
    std::set<std::string> folders;
    for (const auto &pair : taken)
        folders.insert(FolderPart(pair.first));
    for (const std::string &folder : folders)
        if (const int err = SyncFolder(folder))
            return err;
    return 0;
}

// Puts the files a move took back under their names, their folders synced:
// true when every one is back.  A name taken meanwhile keeps its file and
// the taken one stays (false), for a later recovery.
bool PutBack(const Pairs &taken)
{
    bool all = true;
    for (const auto &pair : taken)
        if (Exists(pair.second) && (Exists(pair.first) || Rename(pair.second.c_str(), pair.first.c_str()) != 0))
            all = false;
    return SyncFoldersOf(taken) == 0 && all;
}

// Removes the files a move took once its set is whole, their folders
// synced: true when every one is gone.
bool RemoveTaken(const Pairs &taken)
{
    bool all = true;
    for (const auto &pair : taken) {
        const int err = RemoveWorkFile(pair.second);
        all = all && (err == 0 || err == ENOENT);
    }
    return SyncFoldersOf(taken) == 0 && all;
}

int UndoJournal(const std::string &journal, const struct stat &folder);

// A dead writer's journal in a folder a move took files from: the move's
// own journal (named in it) settles the move; without it the move was
// settled already and this one only goes.
int SettleTakenJournal(const std::string &journal, const Pairs &pairs)
{
    int removed = 0;
    for (const auto &pair : pairs) {
        if (!IsJournalPair(pair) || !Exists(pair.first))
            continue;
        struct stat setFolder;
        if (!IsAbandonedJournal(pair.first)
            || ::stat(FolderPart(pair.first).c_str(), &setFolder) != 0)
            return 0;
        removed += UndoJournal(pair.first, setFolder);
        if (Exists(pair.first))
            return removed;  // not settled: both journals stay
    }
    // Settled: nothing it took is left (the move's journal goes last).
    if (RemoveWorkFile(journal) == 0)
        ++removed;
    return removed;
}

// A dead writer's journal: its set was published in full when none of the
// temporary files is left (each went to its final name); otherwise the set
// is taken away again, final names first, so that what is left stays
// recognisable as unfinished should this be cut short too.  A final name is
// the set's when its temporary is gone, or when it is one file with its
// temporary (the link-and-unlink fallback cut between its steps), or when
// it is an empty claim made after the journal, its temporary still there
// (the claim-and-rename way cut between its steps); any other file under a
// final name is someone else's and stays.  Files to remove
// once the set is in place (a move's sources, listed without a temporary
// name) go only when every final name is there: an undone set keeps them.
// Files a move took from their places go back when the set is not whole,
// else they go; the journals of their folders go after them.
int UndoJournal(const std::string &journal, const struct stat &folder)
{
    if (!IsTrustedWorkFile(journal))
        return 0;
    JournalContents read = ReadJournal(journal, false);
    if (NamesUnreachable(read.pairs))
        return 0;
    Pairs pairs, taken;
    for (auto &pair : read.pairs)
        (IsTakenPair(pair) ? taken : pairs).push_back(std::move(pair));
    bool staged = false, unfinished = false, complete = true;
    for (const auto &pair : pairs)
        if (!pair.second.empty()) {
            // Only names the library makes are taken for its temporaries.
            if (!InFolder(pair.first, folder) || !InFolder(pair.second, folder)
                || !ParseWorkFileName(FileNameOf(pair.second), ".tmp"))
                return 0;
            staged = true;
            unfinished = unfinished || Exists(pair.second);
            complete = complete && Exists(pair.first);
        }
    complete = complete && staged;
    if (!staged && !taken.empty())
        return SettleTakenJournal(journal, pairs);
    int removed = 0;
    if (unfinished || (!taken.empty() && !complete)) {
        struct stat written;
        const bool dated = ::lstat(journal.c_str(), &written) == 0;
        for (const auto &pair : pairs)
            if (!pair.second.empty() && Exists(pair.first) && !read.before.count(pair.first)
                && !StoodBefore(pair, dated ? &written : nullptr, journal) && RemoveWorkFile(pair.first, false) == 0)
                ++removed;
        for (const auto &pair : pairs)
            if (!pair.second.empty() && RemoveWorkFile(pair.second, false) == 0)
                ++removed;
        // The set's names must be gone for good before its sources are back.
        if (!taken.empty() && (SyncFolder(FolderPart(journal)) != 0 || !PutBack(taken)))
            return removed;
    } else if (complete) {
        // The set's names must last through a power cut before its sources go.
        if (SyncFolder(FolderPart(journal)) != 0)
            return 0;
        for (const auto &pair : pairs)
            if (pair.second.empty() && !IsJournalPair(pair) && !IsOneOfTheSets(pair.first, pairs)
                && RemoveWorkFile(pair.first, false) == 0)
                ++removed;
        if (!RemoveTaken(taken))
            return removed;
    }
    for (const auto &pair : pairs)
        if (IsJournalPair(pair) && RemoveWorkFile(pair.first, false) == 0)
            ++removed;
    if (RemoveWorkFile(journal, false) == 0)
        ++removed;
    return removed;
}

}  // namespace

StagedFiles::~StagedFiles()
{
    if (!m_published)
        Abandon();
}

void StagedFiles::Add(const std::string &finalPath, const std::string &temp, IfTaken ifTaken)
{
    m_entries.push_back({finalPath, temp, ifTaken});
    m_claimed.insert(finalPath);
}

int StagedFiles::Stage(const std::string &finalPath, int (*fill)(int out, const void *what), const void *what,
                       mode_t mode)
{
    std::string temp;
    const int out = CreateWorkFile(finalPath, mode, &temp);
    if (out < 0)
        return errno;
    int err = fill(out, what);
    if (::close(out) != 0 && !err)
        err = errno;
    // A file not written whole is no part of the set, whatever its caller does next.
    if (err)
        Discard(temp);
    return err;
}

int StagedFiles::CreateWorkFile(const std::string &finalPath, mode_t mode, std::string *workPath, IfTaken ifTaken)
{
    const int out = CreateTemporaryBeside(finalPath, mode, workPath);
    // Listed before anything is written, so that a failure removes it.
    if (out >= 0)
        Add(finalPath, *workPath, ifTaken);
    return out;
}

int StagedFiles::StageWritten(const std::string &workPath, const std::string &finalPath, IfTaken ifTaken)
{
    // The journal and the readers know the set's files only by work names
    // beside their final names.
    if (FolderPart(workPath) != FolderPart(finalPath) || !ParseWorkFileName(FileNameOf(workPath), ".tmp"))
        return EINVAL;
    Add(finalPath, workPath, ifTaken);
    return 0;
}

void StagedFiles::Discard(const std::string &workPath)
{
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry)
        if (entry->temp == workPath && !entry->placed) {
            RemoveWorkFile(workPath, false);
            m_claimed.erase(entry->finalPath);
            m_entries.erase(entry);
            return;
        }
}

int StagedFiles::StageCopy(const std::string &source, const std::string &finalPath)
{
    return Stage(finalPath, CopyInto, &source, 0600);
}

int StagedFiles::StageLinkOrCopy(const std::string &source, const std::string &finalPath)
{
    struct stat from, folder;
    if (::stat(source.c_str(), &from) != 0)
        return errno;
    if (::stat(FolderPart(finalPath).c_str(), &folder) != 0)
        return errno;
    if (from.st_dev != folder.st_dev || !S_ISREG(from.st_mode))
        return StageCopy(source, finalPath);
    for (int n = 0; n < 1000; ++n) {
        const std::string temp = TemporaryName(finalPath, n);
        const int err = Link(source.c_str(), temp.c_str());
        if (err == EEXIST)
            continue;
        if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK
            || FailedForWantOfHardLinks(temp, err))
            return StageCopy(source, finalPath);  // no hard links here
        if (err)
            return err;
        Add(finalPath, temp, IfTaken::Fail);
        return 0;
    }
    return EEXIST;
}

int StagedFiles::StageText(const std::string &text, const std::string &finalPath, mode_t mode)
{
    return Stage(finalPath, TextInto, &text, mode);
}

std::vector<std::string> StagedFiles::FinalPaths() const
{
    std::vector<std::string> finals;
    for (const Entry &entry : m_entries)
        finals.push_back(entry.finalPath);
    return finals;
}

std::string StagedFiles::WorkFileFor(const std::string &finalPath) const
{
    for (const Entry &entry : m_entries)
        if (entry.finalPath == finalPath && !entry.placed && !entry.dropped)
            return entry.temp;
    return {};
}

int StagedFiles::SyncStaged()
{
    std::vector<std::string> temps;
    for (const Entry &entry : m_entries)
        if (!entry.dropped)
            temps.push_back(entry.temp);
    for (const int err : SyncSideBySide(temps))
        if (err)
            return err;
    return 0;
}

int StagedFiles::WriteJournal(std::string *journal)
{
    Pairs pairs;
    std::set<std::string> before;
    for (const Entry &entry : m_entries) {
        if (entry.dropped)
            continue;
        pairs.emplace_back(entry.finalPath, entry.temp);
        if (entry.stoodBefore)
            before.insert(entry.finalPath);
    }
    for (const std::string &source : m_sources)
        pairs.emplace_back(source, std::string());
    std::set<std::string> takenJournals;
    for (const Taken &taken : m_taken) {
        pairs.emplace_back(taken.source, taken.taken);
        takenJournals.insert(taken.journal);
    }
    for (const std::string &other : takenJournals)
        pairs.emplace_back(other, std::string());
    const std::string folder = FolderPart(m_entries.front().finalPath);
    for (int n = 0; n < 1000; ++n) {
        *journal = folder + WorkFileName("staged", n, kJournalSuffix);
        if (Exists(*journal) || takenJournals.count(*journal))
            continue;
        // A journal that cannot be kept fresh fails the set here, before any
        // name is given; Publish then removes it with the set's work files.
        const std::string text = JournalText(*journal, pairs, before);
        const int err = ReplaceFileWith(*journal, text, 0600);
        m_locks.StandFor(*journal);
        return err ? err : m_lease.Keep(*journal, text);
    }
    return EEXIST;
}

int StagedFiles::PlanTaking()
{
    // One journal a folder; work names free now (only this process makes
    // names of its own).
    std::map<std::string, std::string> journals;
    std::set<std::string> names;
    for (Taken &taken : m_taken) {
        const std::string folder = FolderPart(taken.source);
        for (int n = 0; taken.taken.empty(); ++n) {
            if (n == 1000)
                return EEXIST;
            const std::string name = folder + WorkFileName(FileNameOf(taken.source), n, kTakenSuffix);
            if (!Exists(name) && names.insert(name).second)
                taken.taken = name;
        }
        std::string &journal = journals[folder];
        for (int n = 0; journal.empty(); ++n) {
            if (n == 1000)
                return EEXIST;
            const std::string name = folder + WorkFileName("taken", n, kJournalSuffix);
            if (!Exists(name))
                journal = name;
        }
        taken.journal = journal;
    }
    return 0;
}

int StagedFiles::TakeSources(const std::string &journal)
{
    // The set's journal, then each folder's, last through a power cut
    // before any file is taken: a recovery from either folder finds them.
    if (const int err = SyncFolder(FolderPart(journal)))
        return err;
    std::map<std::string, Pairs> texts;
    for (const Taken &taken : m_taken)
        texts[taken.journal].emplace_back(taken.source, taken.taken);
    for (auto &[path, pairs] : texts) {
        pairs.emplace_back(journal, std::string());
        const std::string text = JournalText(path, pairs);
        if (const int err = ReplaceFileWith(path, text, 0600))
            return err;
        if (const int err = m_lease.Keep(path, text))
            return err;
        if (const int err = SyncFolder(FolderPart(path)))
            return err;
    }
    for (Taken &taken : m_taken) {
        // A lease lost (a slow share that keeps no renewal) fails the set
        // before a reader elsewhere could take it for dead.
        if (const int err = m_lease.Holds())
            return err;
        if (const int err = TakeFromItsPlace(taken.source, taken.taken)) {
            m_failedSource = taken.source;
            return err;
        }
        taken.done = true;
    }
    // Taken for good before the set's names are given: a power cut must
    // never leave both.
    for (const auto &[path, text] : texts)
        if (const int err = SyncFolder(FolderPart(path)))
            return err;
    return 0;
}

bool StagedFiles::PutSourcesBack(const std::string &journal)
{
    std::vector<std::pair<std::string, std::string>> taken;
    for (const Taken &one : m_taken)
        if (one.done)
            taken.emplace_back(one.source, one.taken);
    // The set's names must be gone for good before its sources are back.
    if (!taken.empty() && (SyncFolder(FolderPart(journal)) != 0 || !PutBack(taken)))
        return false;
    for (const Taken &one : m_taken)
        RemoveWorkFile(one.journal, false);
    m_taken.clear();
    return true;
}

bool StagedFiles::RemoveTakenSources()
{
    std::vector<std::pair<std::string, std::string>> taken;
    for (const Taken &one : m_taken)
        taken.emplace_back(one.source, one.taken);
    if (!RemoveTaken(taken))
        return false;
    for (const Taken &one : m_taken)
        RemoveWorkFile(one.journal, false);
    m_taken.clear();
    return true;
}

bool StagedFiles::KeepsTaken(const Entry &entry)
{
    switch (entry.ifTaken) {
    case IfTaken::Fail: return false;
    // (Only a file there: a name another writer has locked and not yet
    // given may yet be taken away again.)
    case IfTaken::KeepExisting: return Exists(entry.finalPath);
    case IfTaken::KeepSameBytes: return SameBytes(entry.finalPath, entry.temp);
    case IfTaken::Replace: return false;
    }
    return false;
}

int StagedFiles::GiveNames(const std::string &journal)
{
    // On a folder without hard links a name is claimed first; the journal,
    // which names every pair, stands for the claims once its name is on disk.
    int journalSynced = -1;
    const std::function<int()> journalLasting = [&] {
        if (journalSynced < 0)
            journalSynced = SyncFolder(FolderPart(journal));
        return journalSynced;
    };
    for (Entry &entry : m_entries) {
        if (entry.dropped)
            continue;
        // Each name is given only while the lease holds: a set whose lease
        // is lost is taken back by its writer, before a reader elsewhere
        // could take it for dead and take it away under it.
        if (const int err = m_lease.Holds())
            return err;
        const int err = entry.ifTaken == IfTaken::Replace
                            ? Rename(entry.temp.c_str(), entry.finalPath.c_str())
                            : RenameNoReplaceInSet(entry.temp.c_str(), entry.finalPath.c_str(), journalLasting,
                                                   m_locks);
        // Taken since Publish looked (another writer racing this one): the
        // journal names the pair, so its work file stays until the set's
        // names are on disk; a recovery meanwhile then sees it unrenamed
        // and leaves the file there alone.
        if (err == EEXIST && KeepsTaken(entry)) {
            entry.dropped = true;
            entry.workLeft = true;
            continue;
        }
        if (err)
            return err;
        entry.placed = true;
    }
    return 0;
}

int StagedFiles::Publish()
{
    if (m_published)
        return 0;
    if (m_entries.empty()) {
        m_published = true;
        return 0;
    }
    // A name already taken by the same object keeps that file: the staged
    // copy goes before the journal is written, so that no recovery ever
    // takes the file there for one of this set's.  Any other taken name
    // fails the set before the journal names it: a user's hard link of a
    // linked source there would otherwise read, after a kill, as this set's
    // half-made name and go with it.
    int err = 0;
    bool replaces = false;
    for (const Entry &entry : m_entries)
        replaces = replaces || entry.ifTaken == IfTaken::Replace;
    // A replaced file cannot come back: a set that may be undone holds none.
    if (replaces && m_entries.size() > 1)
        err = EINVAL;
    // A file replaced in one step stood there before the set: the journal
    // says so, for readers that cannot tell it from the set's own.
    for (Entry &entry : m_entries)
        entry.stoodBefore = entry.ifTaken == IfTaken::Replace && Exists(entry.finalPath);
    for (Entry &entry : m_entries)
        if (!err && entry.ifTaken != IfTaken::Replace && Exists(entry.finalPath)) {
            if (!KeepsTaken(entry)) {
                err = EEXIST;
                break;
            }
            RemoveWorkFile(entry.temp, false);
            entry.dropped = true;
        }
    if (!err)
        err = SyncStaged();
    if (!err)
        err = PlanTaking();
    std::string journal;
    if (!err)
        err = WriteJournal(&journal);
    if (!err && !m_taken.empty())
        err = TakeSources(journal);
    if (!err && BeforeNaming())
        BeforeNaming()();
    if (!err)
        err = GiveNames(journal);
    std::set<std::string> folders;
    for (const Entry &entry : m_entries)
        if (entry.placed)
            folders.insert(FolderPart(entry.finalPath));
    // The names must last through a power cut before the set counts as in
    // place (and before a move's sources go).
    int folderError = 0;
    for (const std::string &folder : folders)
        if (!err && !folderError)
            folderError = SyncFolder(folder);
    if (!err && folderError && (m_sources.empty() || !m_taken.empty()))
        err = folderError;
    if (err) {
        Abandon();
        // A file that will not go back keeps the journals for a later recovery.
        // The renewals end first: on a share a file just touched is held
        // open for a moment, and would not go.
        if (PutSourcesBack(journal) && !journal.empty()) {
            m_lease.DropAll();
            RemoveWorkFile(journal, false);
        }
        return err;
    }
    m_published = true;
    // The names are on disk: the work files of names found taken go now,
    // before the journal, which then reads as a finished set.
    for (const Entry &entry : m_entries)
        if (entry.workLeft)
            RemoveWorkFile(entry.temp);
    // The set is in place: the files it replaces elsewhere go now, once its
    // names are on disk (a power cut must not lose both).  A source that
    // will not go keeps the journal, so that a later recovery (once this
    // process is gone) removes it.
    m_sourceError = folderError;
    std::vector<std::pair<std::string, std::string>> named;
    for (const Entry &entry : m_entries)
        if (entry.placed)
            named.emplace_back(entry.finalPath, entry.temp);
    for (std::size_t i = 0; !folderError && i < m_sources.size(); ++i) {
        if (IsOneOfTheSets(m_sources[i], named))
            continue;
        const int failed = RemoveWhenFree(m_sources[i]);
        if (failed && failed != ENOENT && !m_sourceError)
            m_sourceError = failed;
    }
    // The files taken from their places go the same way; one that will not
    // go is hidden under its work name, and the journals stay for a later
    // recovery to remove it: the move is whole all the same.
    const bool takenGone = RemoveTakenSources();
    // Every temporary name is gone now, so a journal left behind (this
    // removal failing) reads as a finished set and is only cleared away.
    // The names' locks go while the journal still names them.
    if (!m_sourceError && takenGone) {
        m_locks.ReleaseAll();
        m_lease.DropAll();
        RemoveWorkFile(journal);
    } else
        m_journal = journal;
    return 0;
}

int StagedFiles::TakeBack()
{
    if (!m_published || !m_sourceError || m_journal.empty())
        return EINVAL;
    for (const Entry &entry : m_entries)
        if (entry.placed && entry.ifTaken == IfTaken::Replace)
            return EINVAL;
    for (const std::string &source : m_sources)
        if (!Exists(source))
            return EBUSY;
    // The set's files first: a kill before the journal goes leaves a journal
    // whose set is not whole, which a recovery only clears away.
    std::set<std::string> folders;
    for (const Entry &entry : m_entries)
        if (entry.placed && !ForeignNameLeft(entry.finalPath)) {
            const int err = RemoveWhenFree(entry.finalPath);
            if (err && err != ENOENT)
                return err;
            folders.insert(FolderPart(entry.finalPath));
        }
    for (const std::string &folder : folders)
        if (const int err = SyncFolder(folder))
            return err;
    // The renewals end before the journal goes: none may bring it back.
    m_lease.DropAll();
    const int err = RemoveWorkFile(m_journal);
    if (err && err != ENOENT)
        return err;
    m_journal.clear();
    m_locks.ReleaseAll();
    m_entries.clear();
    m_claimed.clear();
    return 0;
}

bool StagedFiles::ForeignNameLeft(const std::string &finalPath) const
{
    return m_locks.Took(finalPath) && !m_locks.Owns(finalPath);
}

void StagedFiles::RemoveOnPublish(const std::string &source) { m_sources.push_back(source); }

void StagedFiles::TakeOnPublish(const std::string &source)
{
    Taken taken;
    taken.source = source;
    m_taken.push_back(taken);
}

void StagedFiles::Abandon()
{
    if (m_published)
        return;
    // A file that took the place of another under its name stays: the
    // other is gone, and it is whole.  So does a name whose lock is no
    // longer this writer's (ForeignNameLeft).
    // A share refuses for a moment to remove a file another computer has
    // just read (EBUSY): a name left would list part of the set.
    for (const Entry &entry : m_entries)
        if (entry.placed && entry.ifTaken != IfTaken::Replace && !ForeignNameLeft(entry.finalPath))
            RemoveWorkFile(entry.finalPath, false);
    for (const Entry &entry : m_entries)
        if (!entry.placed && (!entry.dropped || entry.workLeft))
            RemoveWorkFile(entry.temp, false);
    m_locks.ReleaseAll();
    m_entries.clear();
    m_claimed.clear();
}

namespace {

enum class WorkKind { Journal, Claim, Temporary, Scratch, NameLock };

// The library's work files and scratch folders in folder, each with its path
// and kind, read in one pass; 0, or the errno when the folder cannot be
// read (some may have been visited by then).
int ForEachWorkFile(const std::string &folder, struct stat *self,
                    const std::function<void(const std::string &path, WorkKind kind)> &visit)
{
    // Visited only once the folder was read whole: a share's client may cut
    // a reading short, which is then read again from its start.
    const std::string prefix = EntryPrefix(folder);
    std::vector<std::string> names;
    if (const int err = ReadFolderNames(prefix, names, self))
        return err;
    for (const std::string &name : names) {
        if (ParseWorkFileName(name, kJournalSuffix))
            visit(prefix + name, WorkKind::Journal);
        else if (ParseWorkFileName(name, kClaimSuffix))
            visit(prefix + name, WorkKind::Claim);
        else if (ParseWorkFileName(name, ".tmp"))
            visit(prefix + name, WorkKind::Temporary);
        else if (ParseWorkFileName(name, kScratchSuffix))
            visit(prefix + name, WorkKind::Scratch);
        else if (IsNameLockName(name))
            visit(prefix + name, WorkKind::NameLock);
    }
    return 0;
}

}  // namespace

int RecoverFolder(const std::string &folder, int *error)
{
    // One listing finds them all.  Claims are undone first: a claim still
    // empty is told from a renamed file by its work file being there, which
    // a set's undoing then takes away.  Then the sets' journals (which take
    // their temporaries away), then the names' locks no live writer's
    // journal names any more, then the other leftovers.
    std::vector<std::string> claims, journals, temporaries, scratches, locks;
    struct stat self;
    int ignored = 0;
    int &failure = error ? *error : ignored;
    // A folder that cannot be read to its end has nothing cleared: a set's
    // files are told from other ones only by all of its work files.
    if ((failure = ForEachWorkFile(folder, &self, [&](const std::string &path, WorkKind kind) {
            if (kind == WorkKind::Journal && IsAbandonedJournal(path))
                journals.push_back(path);
            else if (kind == WorkKind::Claim && IsAbandonedWorkFile(path, kClaimSuffix))
                claims.push_back(path);
            else if (kind == WorkKind::Temporary && (IsDeadWritersTemporary(path) || IsAbandonedLeaseWork(path)))
                temporaries.push_back(path);
            else if (kind == WorkKind::Scratch && (IsDeadWritersScratch(path) || IsAbandonedLeaseWork(path)))
                scratches.push_back(path);
            else if (kind == WorkKind::NameLock)
                locks.push_back(path);
        })) != 0)
        return 0;
    int removed = 0;
    for (const std::string &claim : claims)
        removed += UndoClaim(claim, self);
    for (const std::string &journal : journals)
        removed += UndoJournal(journal, self);
    removed += SettleDeadNameLocks(folder, locks);
    for (const std::string &temporary : temporaries)
        removed += RemoveLeftover(temporary) ? 1 : 0;
    for (const std::string &scratch : scratches)
        removed += RemoveScratchFolder(scratch) ? 1 : 0;
    return removed;
}

namespace testing {
void RunBeforeNaming(std::function<void()> hook) { BeforeNaming() = std::move(hook); }
}  // namespace testing

namespace {

// The pairs of each journal in folder that take (its path), with the
// folder's stat; error as for FilesInFlight.
struct JournalRead {
    JournalContents contents;
    struct stat written;
    bool dated = false;
};

std::vector<JournalRead> JournalsIn(const std::string &folder, struct stat *self, int *error,
                                    const std::function<bool(const std::string &)> &take)
{
    std::vector<std::string> journals;
    const int err = ForEachWorkFile(folder, self, [&](const std::string &path, WorkKind kind) {
        if (kind == WorkKind::Journal && take(path))
            journals.push_back(path);
    });
    if (error)
        *error = err;
    std::vector<JournalRead> read;
    for (const std::string &journal : journals) {
        JournalRead one;
        one.dated = ::lstat(journal.c_str(), &one.written) == 0;
        one.contents = ReadJournal(journal, true);
        read.push_back(std::move(one));
    }
    return read;
}

}  // namespace

std::set<std::string> FilesInFlight(const std::string &folder, int *error)
{
    std::set<std::string> names;
    struct stat self;
    const auto journals = JournalsIn(folder, &self, error, [](const std::string &path) {
        return !IsAbandonedJournal(path);
    });
    for (const JournalRead &journal : journals) {
        const Pairs &pairs = journal.contents.pairs;
        // A set is whole once no temporary of it is left (its journal may
        // stay a little longer, or for good when its removal failed).  The
        // file that stands under a final name from before the set (a record
        // it replaces in one step) is still a finished one.
        bool staging = false, staged = false;
        // (A test's writer may take a step between the journal's reading
        // and these looks.)
        for (const auto &pair : pairs)
            if (!pair.second.empty() && !IsTakenPair(pair)) {
                staged = true;
                testing::BetweenLooks(pair.first);
                staging = staging || Exists(pair.second);
            }
        // A move's journal in a folder it takes files from: the study's
        // files there are in flight while one of them is taken.
        for (const auto &pair : pairs)
            staging = staging || (!staged && IsTakenPair(pair) && Exists(pair.second));
        // The writer says which names stood before its set; only a journal
        // of the previous kind leaves it to be told from the files, which a
        // look a few seconds stale (a network disk's cache) can mistake.
        for (const auto &pair : pairs)
            if (staging && !pair.second.empty() && InFolder(pair.first, self)
                && !(journal.contents.relative ? journal.contents.before.count(pair.first) != 0
                                               : StoodBefore(pair, journal.dated ? &journal.written : nullptr)))
                names.insert(FileNameOf(pair.first));
    }
    AddClaimsInFlight(folder, &names, error);
    return names;
}

std::set<std::string> FilesNamedByLiveWriters(const std::string &folder, int *error)
{
    std::set<std::string> names;
    struct stat self;
    const auto journals = JournalsIn(folder, &self, error, [](const std::string &path) {
        return !IsAbandonedJournal(path);
    });
    for (const JournalRead &journal : journals)
        for (const auto &pair : journal.contents.pairs)
            if (!pair.second.empty() && InFolder(pair.first, self))
                names.insert(FileNameOf(pair.first));
    AddClaimsInFlight(folder, &names, error);
    return names;
}

std::set<std::string> FilesBeingReplaced(const std::string &folder, int *error)
{
    std::set<std::string> names;
    struct stat self;
    // Only a journal nobody else could have planted hides files.
    const auto journals = JournalsIn(folder, &self, error, IsTrustedWorkFile);
    for (const JournalRead &journal : journals) {
        const Pairs &pairs = journal.contents.pairs;
        bool staged = false, whole = true;
        for (const auto &pair : pairs)
            if (!pair.second.empty()) {
                staged = true;
                whole = whole && Exists(pair.first) && !Exists(pair.second);
            }
        if (!staged || !whole)
            continue;
        for (const auto &pair : pairs)
            if (pair.second.empty() && InFolder(pair.first, self) && !IsOneOfTheSets(pair.first, pairs))
                names.insert(FileNameOf(pair.first));
    }
    return names;
}

}  // namespace fileio
