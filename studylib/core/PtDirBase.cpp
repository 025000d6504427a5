#include "PtDirBase.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <set>
#include <sys/stat.h>

#include "BrondiException.h"
#include "FDS.h"
#include "FileSteps.h"
#include "FolderListing.h"
#include "FormatGuess.h"
#include "ClaimedSaverNames.h"
#include "ListingLag.h"
#include "StudyProbe.h"
#include "PathUtils.h"
#include "PublishWritten.h"
#include "PtStdy.h"
#include "SaverClaims.h"
#include "StagedFiles.h"
#include "StagedSavers.h"
#include "ScanWrittenSavers.h"
#include "StaleLooks.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "TextUtils.h"
#include "UnpackStudyArchive.h"
#include "WorkRemoval.h"
#include "WriterNames.h"

namespace {
// True when the two sets of names hold the same ones but those of apart.
bool SameNamesApart(const std::set<std::string> &a, const std::set<std::string> &b, const std::set<std::string> &apart)
{
    auto ia = a.begin(), ib = b.begin();
    for (;;) {
        while (ia != a.end() && apart.count(*ia))
            ++ia;
        while (ib != b.end() && apart.count(*ib))
            ++ib;
        if (ia == a.end() || ib == b.end())
            return ia == a.end() && ib == b.end();
        if (*ia++ != *ib++)
            return false;
    }
}

bool SameFolder(const std::string &a, const std::string &b)
{
    std::string x = a, y = b;
    NormalizeDirPath(x);
    NormalizeDirPath(y);
    return StrCmpNoCase(x, y) == 0;
}
}  // namespace

CPtDirBase::CPtDirBase() : m_nSaverSetSize(CStagedSavers::kSetSize) {}

std::string CPtDirBase::PathKey(const std::string &path)
{
    std::string key = ToSlashPath(path);
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

CPtDirBase::~CPtDirBase()
{
    PublishSavers();
    DeleteFileList();
    DeleteStudyList();
}

void CPtDirBase::DeleteFileList()
{
    if (m_pFileList) {
        for (CFDS *file : *m_pFileList) {
            file->m_Owner = nullptr;  // the studies are the study list's
            delete file;
        }
        delete m_pFileList;
        m_pFileList = nullptr;
    }
    m_FilesByPath.clear();
    m_FilesInFlight.clear();
    m_FilesByNameKey.clear();
    m_FilesByPathKey.clear();
}

void CPtDirBase::DeleteStudyList()
{
    if (m_pStudyList) {
        for (CPtStdy *study : *m_pStudyList)
            delete study;
        delete m_pStudyList;
        m_pStudyList = nullptr;
    }
}

// ---- scan driver

std::string CPtDirBase::SaverFolder() const
{
    return m_strSaverFolder.IsEmpty() ? m_strStudyFolder.str() : m_strSaverFolder.str();
}

std::string CPtDirBase::ChooseSaverFolder(const std::string &studyFolder, const std::string &saverFolder)
{
    m_StandIn = StandInFolders{};
    m_bStudyFolderReadOnly = FolderRefusesWrites(studyFolder);
    const bool saversRefused = saverFolder.empty() ? m_bStudyFolderReadOnly : FolderRefusesWrites(saverFolder);
    if (!m_bStudyFolderReadOnly && !saversRefused)
        return saverFolder;
    if (const int err = MakeStandInFolders(studyFolder, &m_StandIn)) {
        CString text;
        text.Format("%s cannot be written and the library has no folder of its own for its savers and archives "
                    "(%s): its studies are listed without savers.",
                    studyFolder.c_str(), GetWindowsErrorText(err).GetString());
        Note(text);
        m_StandIn = StandInFolders{};
        return saverFolder;
    }
    return saversRefused ? m_StandIn.savers : saverFolder;
}

bool CPtDirBase::IsUnpackedMember(const std::string &path) const
{
    const std::string &folder = m_StandIn.unpacked;
    return !folder.empty() && ToSlashPath(path).compare(0, folder.size(), folder) == 0;
}

bool CPtDirBase::NameStandInFolders()
{
    if (m_StandIn.unpacked.empty() && ::NameStandInFolders(m_strStudyFolder.str(), &m_StandIn) != 0)
        m_StandIn = StandInFolders{};
    return !m_StandIn.unpacked.empty();
}

std::string CPtDirBase::SaverFolderFor(CPtStdy *study) const
{
    // A study unpacked into the library's folder from an archive of a folder
    // that can be written keeps its saver beside its files: the saver names
    // them there, and the user's folder gains no saver of files elsewhere.
    if (!m_bStudyFolderReadOnly && study && IsUnpackedMember(study->m_Path.str()))
        return fileio::FolderPart(ToSlashPath(study->m_Path.str()));
    return SaverFolder();
}

void CPtDirBase::ListUnpackedArchives()
{
    if (!m_pFileList)
        return;
    std::vector<std::string> folders;
    for (CFDS *file : *m_pFileList)
        if (!file->m_Processed && IsStudyArchive(file->m_Path) && NameStandInFolders()) {
            const std::string unpacked = UnpackFolderFor(m_StandIn, file->m_Path);
            struct stat st;
            if (!unpacked.empty() && ::stat(unpacked.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                folders.push_back(unpacked);
        }
    for (const std::string &folder : folders) {
        // The members are the archive's: only the archive is offered in
        // the folder's list of sub-folders.
        const INT_PTR directories = m_Directories.GetSize();
        RecoverOrThrow(folder);
        ListFiles(folder);
        while (m_Directories.GetSize() > directories)
            m_Directories.RemoveAt(m_Directories.GetSize() - 1);
    }
}

int CPtDirBase::ScanDir(const char *studyFolder, const char *saverFolder, int /*unused*/)
{
    const std::string folder = ToStdString(studyFolder);
    std::string savers = ToStdString(saverFolder);
    const bool sameFolder = m_bScanned && m_strStudyFolder.str() == folder;
    try {
        m_Notes.RemoveAll();
        m_nListingError = 0;
        m_strUnlistedFolder.clear();
        savers = ChooseSaverFolder(folder, savers);
        m_strStudyFolder = folder;
        m_strSaverFolder = savers;
        if (!savers.empty() && !EndsWithSeparator(savers))
            m_strSaverFolder += '/';
        DeleteFileList();
        DeleteStudyList();
        m_Directories.RemoveAll();
        m_SaverlessStudies.clear();
        // (Kept past the file list: the savers are made after it is gone.)
        m_NamedByLiveWriters.clear();
        m_bSaversMayBeOnTheirWay = false;
        // (Its look at the folder comes before any listing of this scan.)
        m_pLaggingListing = std::make_unique<LaggingClientListing>(folder);
        m_SaverClaims.clear();
        m_ListedSavers.clear();
        m_UnreadableStudies.clear();
        m_InstanceHolders.clear();
        m_FiledStudies.clear();
        m_bAllInstancesFiled = false;
        m_NotedCopies.clear();
        m_nStudyCounter = 0;
        m_nNumFiles = 0;
        m_pFileList = new CArray<CFDS *>;
        m_pStudyList = new CArray<CPtStdy *>;
        m_pStagedSavers = std::make_unique<CStagedSavers>(m_nSaverSetSize);
        m_bScanned = true;
    } catch (CException *e) {
        e->Delete();
        return 3;
    } catch (const std::bad_alloc &) {
        return 3;
    }

    try {
        // An empty folder name would read "/Brondi.qvi" and list the current folder.
        if (folder.empty())
            ThrowBrondiException("CPtDirBase::ScanDir", __LINE__, "No study folder given.", "Parameter check");
        // What a writer killed in these folders left is cleared before
        // anything is read (a folder that cannot be written has none).
        if (!m_bStudyFolderReadOnly)
            RecoverOrThrow(ToSlashPath(folder));
        if (!savers.empty() && !SameFolder(savers, folder))
            RecoverOrThrow(ToSlashPath(savers), true);
        std::string index = EnsureDirSuffix(ToSlashPath(folder)) + CStudyIndexTable::kFileName;
        if (!sameFolder) {
            ReadIndex(index);
            if (m_IndexTable.GetCount() > 0) {
                // Served from the index: only the sub-folders are listed
                // (a folder that cannot be listed is served by no index).
                ListFiles(folder);
                m_nStudyCounter = m_IndexTable.GetCount();
                DeleteFileList();
                return 0;
            }
        }

        m_strSeparateSaverStudyFolder.Empty();
        bool listSavers = false;
        if (!savers.empty()) {
            m_strSeparateSaverStudyFolder = folder;
            // The same folder written another way is not a second folder.
            if (!SameFolder(savers, folder)) {
                m_strSaverFolder = savers;
                listSavers = true;
            } else {
                m_strSeparateSaverStudyFolder.Empty();
            }
        }
        ListAgain(folder, savers, listSavers);
        if (ProcZipFiles() > 0) {
            // The archives added files: list again before looking for savers.
            DeleteFileList();
            m_pFileList = new CArray<CFDS *>;
            m_Directories.RemoveAll();
            ListAgain(folder, savers, listSavers);
        }
        ProcAllSaverFiles();
        FindFreshStudies();
        BuildStudyList();
        DeleteFileList();
        MakeAllSavers();
        PublishSavers();
        SortStudies(m_nSortKey);
    } catch (CBrondiException *e) {
        // The scan stops; the caller finds why among the notes.
        Note(e->GetMessageList().IsEmpty() ? CString("Scan interrupted.") : e->GetMessageList()[0]);
        e->Delete();
        PublishSavers();
        return 1;
    } catch (CException *e) {
        e->Delete();
        PublishSavers();
        return 1;
    } catch (const std::bad_alloc &) {
        PublishSavers();
        return 1;
    } catch (...) {
        PublishSavers();
        return 3;
    }
    return 0;
}

void CPtDirBase::ListAgain(const std::string &studyFolder, const std::string &saverFolder, bool listSavers)
{
    if (listSavers) {
        ListFiles(saverFolder, true);
        KeepOnlySavers();
    }
    ListFiles(studyFolder);
    ListUnpackedArchives();
    SkipDicomdir();
}

void CPtDirBase::ReadIndex(const std::string &indexPath)
{
    m_IndexTable.ReadIndexFile(indexPath.c_str());
    // A permutation belongs to the records it was made for.
    m_SortPermutation.clear();
}

void CPtDirBase::RecoverOrThrow(const std::string &folder, bool missingIsEmpty)
{
    int err = 0;
    fileio::RecoverFolder(folder, &err);
    if (err && !(missingIsEmpty && err == ENOENT))
        ThrowUnlisted(folder, err);
}

void CPtDirBase::ThrowUnlisted(const std::string &folder, int err)
{
    // The scan stops: a folder that cannot be listed is no empty folder,
    // and no index stands in for it.
    m_nListingError = err;
    m_strUnlistedFolder = folder;
    m_IndexTable.Clear();
    m_SortPermutation.clear();
    ThrowBrondiExceptionStr("CPtDirBase::ListFiles", __LINE__, UnlistedText(), "Listing the folder");
}

std::string CPtDirBase::UnlistedText() const
{
    if (!m_nListingError)
        return {};
    return "The folder " + m_strUnlistedFolder + " cannot be listed (" + SystemErrorText(m_nListingError) + ").";
}

void CPtDirBase::ThrowIfUnlisted(const char *where, const std::string &lead) const
{
    if (m_nListingError)
        ThrowBrondiExceptionStr(where, __LINE__, lead + " " + m_strUnlistedFolder, SystemErrorText(m_nListingError));
}

void CPtDirBase::ListFiles(const std::string &folder, bool missingIsEmpty)
{
    // A set of files still being put into the folder (by this computer or
    // another) is no study until it is whole: its journal is read before
    // the listing and after it.  A set may also be put there whole while the
    // listing runs (one of a large folder on a network disk outlasts a
    // study's publishing), its journal gone again and the listing holding
    // part of it: the names are read once more, and a listing they do not
    // match (sets in flight aside) is made again.  When the folder changes
    // under every listing, the last one keeps only the names read before it.
    constexpr int kListings = 4;
    const std::string path = ToSlashPath(folder);
    std::vector<FolderFileEntry> entries;
    CStringArray subFolders;
    FolderTrouble trouble;
    int err = 0;
    std::set<std::string> inFlight = fileio::FilesInFlight(path, &err);
    if (err == ENOENT && missingIsEmpty)
        return;  // no such folder: nothing in it
    if (err)
        ThrowUnlisted(path, err);
    std::set<std::string> before, inFlightBefore;
    std::vector<PassedEmptyFile> empties;
    std::vector<std::string> hidden;
    const bool lagging = m_pLaggingListing && SameFolder(path, m_strStudyFolder.str());
    std::set<std::string> read;  // every name the last listing read, for a lagging client's
    for (int listing = 1;; ++listing) {
        std::set<std::string> names;
        empties.clear();
        hidden.clear();
        entries.clear();
        subFolders.RemoveAll();
        fileio::testing::BetweenLooks(path);
        if (!ListFolder(folder, entries, subFolders, &names, &trouble, &empties))
            ThrowUnlisted(path, trouble.error);
        if (lagging)
            read = names;
        fileio::testing::BetweenLooks(path);
        std::set<std::string> after = fileio::FilesInFlight(path, &err);
        std::set<std::string> now = ListedNames(folder, err ? nullptr : &err, &hidden);
        if (err)
            ThrowUnlisted(path, err);
        inFlight.insert(after.begin(), after.end());
        // An empty file passed over may be a writer's claim of a name, whose
        // file is renamed over it last: its set is whole once that is done.
        // Looked at again after the journals: still the same empty file, it
        // was one then too, so a set naming it was still in flight then (and
        // is among them); become another since, the listing missed a file
        // of a set it may have taken the rest of (a study without its saver
        // would get a second one).
        const bool placeholdersStand = std::all_of(empties.begin(), empties.end(), [&](const PassedEmptyFile &empty) {
            return inFlight.count(empty.name) || StillTheEmptyFile(folder, empty);
        });
        if (placeholdersStand && SameNamesApart(now, names, inFlight))
            break;
        if (listing == kListings) {
            // A file missed as a placeholder cannot be told from the others
            // of its set: none of this listing is taken this time.
            inFlight.merge(inFlightBefore);
            for (const std::string &name : names)
                if (!before.count(name) || !placeholdersStand)
                    inFlight.insert(name);
            break;
        }
        // The journals are read again after these names: a set put in whole
        // since is new to them.
        before = std::move(now);
        inFlightBefore = std::move(after);
        inFlight = fileio::FilesInFlight(path, &err);
        if (err)
            ThrowUnlisted(path, err);
    }
    // Through a cache, a file a writer renamed over its empty claim may
    // still look empty (its set whole by the journal, the listing passing
    // it over): while a live writer names such a file, the look is older
    // than the set, and none of the files it names is taken this time.
    std::set<std::string> named;
    if (MayLookStale(path)) {
        named = fileio::FilesNamedByLiveWriters(path, &err);
        if (err)
            ThrowUnlisted(path, err);
        if (std::any_of(empties.begin(), empties.end(), [&](const PassedEmptyFile &empty) {
                return named.count(empty.name) != 0;
            }))
            inFlight.insert(named.begin(), named.end());
    }
    if (lagging) {
        std::set<std::string> shown;
        for (const FolderFileEntry &entry : entries)
            shown.insert(entry.name);
        m_pLaggingListing->Listed(shown, read);
    }
    // Saver claims a killed scan left go once older than the lease.
    if (MayLookStale(path))
        RemoveOldSaverClaims(path, hidden);
    // What the listing could not read in the folder is named once a scan.
    for (const FolderTrouble::Entry &unreadable : trouble.unreadable) {
        const CString note(UnreadableEntryNote(unreadable));
        if (std::find(m_Notes.begin(), m_Notes.end(), note) == m_Notes.end())
            Note(note);
    }
    // Work files of this process that would not go (a share that held them
    // past the tries), named once; a later reader clears them.
    for (const fileio::LeftWork &left : fileio::TakeLeftWork())
        Note(CString(LeftWorkNote(left.path, left.error)));
    for (const CString &subFolder : subFolders)
        InsertFolderPathSorted(m_Directories, subFolder);
    NoteSaversOnTheirWay(path, entries, empties, named);
    if (!m_pFileList)
        m_pFileList = new CArray<CFDS *>;
    for (const FolderFileEntry &entry : entries) {
        // A file still being written (or a dead writer's leftover) is no study.
        if (fileio::IsWritersWorkFile(entry.name))
            continue;
        if (inFlight.count(entry.name)) {
            m_FilesInFlight.insert(PathKey(entry.path));
            continue;
        }
        if (CStudySaver::HasSaverExtension(entry.name))
            m_ListedSavers.insert(PathKey(entry.path));
        CFDS *file = new CFDS;
        int size = entry.size > INT_MAX ? INT_MAX : static_cast<int>(entry.size);
        file->SetFields(entry.path.c_str(), entry.name.c_str(), entry.dateText.c_str(), size);
        int position = static_cast<int>(m_pFileList->Add(file));
        m_FilesByPath.emplace(PathKey(file->m_Path), position);
    }
    m_nNumFiles = static_cast<int>(m_pFileList->GetSize());
}

void CPtDirBase::NoteSaversOnTheirWay(const std::string &folder, const std::vector<FolderFileEntry> &entries,
                                      const std::vector<PassedEmptyFile> &empties, const std::set<std::string> &named)
{
    // Seen through a cache, a writer's saver may read empty or not show
    // yet while its files do (another computer's copy just ended, or still
    // going while its journal says otherwise to this stale look): a saver
    // of this scan's own would stand beside it.  Files a live writer's
    // journal or claim names get none, nor does any study while a saver
    // here reads empty and was named lately.  (named is empty on a disk
    // whose looks are never stale.)
    if (named.empty() && empties.empty())
        return;
    if (!MayLookStale(folder))
        return;
    for (const FolderFileEntry &entry : entries)
        if (named.count(entry.name))
            m_NamedByLiveWriters.insert(PathKey(entry.path));
    for (const PassedEmptyFile &empty : empties)
        if (CStudySaver::HasSaverExtension(empty.name) && ChangedWithinStaleLook(PathInFolder(folder, empty.name)))
            m_bSaversMayBeOnTheirWay = true;
}

bool CPtDirBase::SaverMayBeOnItsWay(CPtStdy *study) const
{
    if (m_bSaversMayBeOnTheirWay)
        return true;
    if (m_NamedByLiveWriters.empty())
        return false;
    CFDSList *files = study->GetFDSList();
    for (INT_PTR i = 0; files && i < files->GetSize(); ++i)
        if (m_NamedByLiveWriters.count(PathKey(files->GetAt(i)->m_Path)))
            return true;
    return false;
}

CFDS *CPtDirBase::FindFileByPath(const std::string &path)
{
    if (!m_pFileList || path.empty())
        return nullptr;
    auto it = m_FilesByPath.find(PathKey(path));
    return it == m_FilesByPath.end() ? nullptr : m_pFileList->GetAt(it->second);
}

CFDS *CPtDirBase::FindFileByPath(const CFDS *file)
{
    return file ? FindFileByPath(file->m_Path) : nullptr;
}

std::string CPtDirBase::PathNamedBy(const std::string &namer, const std::string &name) const
{
    if (name.find_first_of("/\\") == std::string::npos && IsUnpackedMember(namer))
        return fileio::FolderPart(ToSlashPath(namer)) + name;
    return PathInStudyFolder(name);
}

std::string CPtDirBase::PathInStudyFolder(const std::string &name) const
{
    if (name.find_first_of("/\\") != std::string::npos)
        return ToSlashPath(name);
    return PathInFolder(ToSlashPath(m_strStudyFolder.str()), name);
}

// ---- probing

bool CPtDirBase::ClassifyFile(CFDS *file)
{
    // A file that lists and opens but cannot be read (a share's client
    // showing a file another computer moved away) is named with the
    // system's reason; the scan goes on.
    int readError = 0;
    if (ProbeStudyFile(file, m_bAcceptSMV, &readError))
        return true;
    if (readError) {
        Note(UnreadableEntryNote({file->m_Path, readError, false}).c_str());
        // (A file refused to this user stays so: no sign of a stale listing.)
        if (m_pLaggingListing && readError != EACCES && readError != EPERM)
            m_pLaggingListing->ShownButUnreadable(ToSlashPath(file->m_Path));
    }
    return false;
}

// ---- building the list

bool CPtDirBase::BuildStudyList()
{
    if (!m_pFileList || !m_pStudyList || m_pStudyList->IsEmpty()) {
        NoteHeldForLag();  // a study held whole from its saver leaves none
        return true;
    }
    if (m_nStudyCounter != m_pStudyList->GetSize())
        ThrowBrondiException("CPtDirBase::BuildStudyList", __LINE__, "Study counts disagree.", "Sanity check");

    for (CPtStdy *study : *m_pStudyList)
        if (!study || !study->IsKindOf(RUNTIME_CLASS(CPtStdy)))
            ThrowBrondiException("CPtDirBase::BuildStudyList", __LINE__, "Invalid pt. study object", "Sanity Check");
    // (Checked first: a study left out below is gone from the list for good.)
    std::vector<std::pair<std::string, CPtStdy *>> lines;
    FoldersInFlight inFlight;
    for (INT_PTR i = 0; i < m_pStudyList->GetSize(); ++i) {
        CPtStdy *study = m_pStudyList->GetAt(i);
        // The files were read after the listing: a move that took some of
        // them meanwhile (its saver too, which then could not be read) left
        // this scan a part of its study.  Held back, given no saver, it is
        // listed whole by a later scan where the move leaves it.  So are
        // files a lagging listing shows only lately (ListingLag.h).
        if (!study->m_Saver && (LeftSinceListing(study, inFlight) || !SeenLongEnough(study))) {
            m_pStudyList->SetAt(i, nullptr);
            Forget(study);
            continue;
        }
        std::string unreadable;
        char line[CPtStdy::kIndexLineSize] = {};
        if (auto found = m_UnreadableStudies.find(study); found != m_UnreadableStudies.end()) {
            unreadable = found->second;
        } else {
            try {
                study->MakeIndexLine(line);
            } catch (CException *e) {
                unreadable = CaughtReason(e);
                e->Delete();
                if (unreadable.empty())
                    unreadable = "no reason given";
            }
        }
        if (!unreadable.empty()) {
            // One study that cannot be read (a file its saver names is no
            // image of it) is left out; the rest of the folder is listed.
            m_pStudyList->SetAt(i, nullptr);
            LeaveOut(study, unreadable);
            continue;
        }
        lines.emplace_back(line, study);
    }
    NoteHeldForLag();
    std::stable_sort(lines.begin(), lines.end(), [](const auto &a, const auto &b) {
        return StrCmpNoCase(a.first.c_str(), b.first.c_str()) < 0;
    });

    // The old list gives its studies up to the new one first, so that each
    // is owned by exactly one list whatever happens below.
    m_pStudyList->RemoveAll();
    for (auto &[line, study] : lines) {
        if (!study->IsUsableStudy()) {
            delete study;
            continue;
        }
        const std::string saverFolder = SaverFolderFor(study);
        if (!study->m_Saver && !KeepWithoutSaver(study, saverFolder) && !MakeSaverOrNote(study, saverFolder)) {
            Forget(study);
            continue;
        }
        m_pStudyList->Add(study);
    }
    DeleteFileList();
    return false;
}

void CPtDirBase::LeaveOut(CPtStdy *study, const std::string &reason)
{
    const char *saver = study->GetSaverName();
    CString text;
    text.Format("The study %s cannot be read (%s) and is left out of the list.",
                saver && *saver ? saver : study->m_Path.GetString(), reason.c_str());
    Note(text);
    Forget(study);
}

void CPtDirBase::Forget(CPtStdy *study)
{
    m_FiledStudies.erase(study);
    m_SaverlessStudies.erase(study);
    m_UnreadableStudies.erase(study);
    delete study;
}

bool CPtDirBase::KeepWithoutSaver(CPtStdy *study, const std::string &saverFolder)
{
    // A saver would name another file than the study's, so each scan would
    // find it stale and make a new one, losing the study's settings.  Such
    // a study is listed from its files at every scan instead.
    const std::string name = CStudySaver::FirstUncarriedName(study, saverFolder);
    if (name.empty())
        return false;
    if (m_SaverlessStudies.insert(study).second) {
        CString text;
        text.Format("%s is listed without a saver: a saver cannot hold the file name %s.", study->m_Path.GetString(),
                    CStudySaver::ShownName(name).c_str());
        Note(text);
    }
    return true;
}

void CPtDirBase::ReleaseClaimOf(CPtStdy *study)
{
    const auto claim = m_SaverClaims.find(study);
    if (claim == m_SaverClaims.end())
        return;
    ReleaseSaverClaim(claim->second);
    m_SaverClaims.erase(claim);
}

bool CPtDirBase::SeenLongEnough(CPtStdy *study)
{
    if (!m_pLaggingListing)
        return true;
    std::vector<std::string> paths;
    CFDSList *files = study->GetFDSList();
    for (INT_PTR i = 0; files && i < files->GetSize(); ++i)
        paths.push_back(ToSlashPath(files->GetAt(i)->m_Path));
    return !m_pLaggingListing->Holds(paths);
}

void CPtDirBase::NoteHeldForLag()
{
    if (!m_pLaggingListing)
        return;
    m_pLaggingListing->Save();
    const int held = m_pLaggingListing->Held();
    if (held == 0)
        return;
    CString text;
    text.Format("%d %s held back: this share's client shows other computers' changes late, and %s may be "
                "part of a set another computer has just put here or is taking away. A new scan after %d seconds "
                "lists %s.",
                held, held == 1 ? "study is" : "studies are", held == 1 ? "its files" : "their files",
                m_pLaggingListing->SecondsUntilListed(), held == 1 ? "it" : "them");
    Note(text);
}

std::string CPtDirBase::FirstFileName(CPtStdy *study)
{
    std::string first;
    CFDSList *files = study->GetFDSList();
    for (INT_PTR i = 0; files && i < files->GetSize(); ++i) {
        const std::string name = fileio::FileNameOf(ToSlashPath(files->GetAt(i)->m_Path));
        if (first.empty() || name < first)
            first = name;
    }
    return first;
}

bool CPtDirBase::MakeSaverOrNote(CPtStdy *study, const std::string &saverFolder)
{
    // Listed without one this time: a later scan finds the writer's.
    if (SaverMayBeOnItsWay(study))
        return true;
    const bool hadSaver = study->m_Saver != nullptr;
    // Another station's scan is naming this study's saver now: not listed
    // this time, the next scan finds that saver.
    if (!hadSaver) {
        std::string claim;
        if (ClaimNewSaver(saverFolder, FirstFileName(study), &claim) == SaverClaim::Another)
            return false;
        if (!claim.empty())
            m_SaverClaims[study] = claim;
    }
    // A new study's saver joins the scan's set, published with the others;
    // a saver rewritten replaces its old file at once.
    // (The set is published into one folder: a saver that goes elsewhere is
    // written on its own.)
    const bool staged = !hadSaver && !study->IsMultiStdy() && m_pStagedSavers && saverFolder == SaverFolder();
    std::string reason;
    try {
        if (staged) {
            // A claimed study's saver is named so that a station claiming
            // it next finds it by name (ClaimedSaverNames.h).
            const auto claimed = m_SaverClaims.find(study);
            m_pStagedSavers->Add(study, saverFolder,
                                 claimed == m_SaverClaims.end() ? "" : ClaimedSaverToken(FirstFileName(study)));
        } else {
            // (A saver left as it was is not the scan's.)
            const std::string before = hadSaver ? ToSlashPath(study->m_Saver->GetFileName().str()) : std::string();
            const std::string stamp = before.empty() ? std::string() : SaverStamp(before);
            study->MakeSaver(saverFolder.c_str(), "");
            const std::string after = study->m_Saver ? ToSlashPath(study->m_Saver->GetFileName().str()) : "";
            if (!after.empty() && (after != before || SaverStamp(after) != stamp))
                NoteScanWrittenSaver(after);
        }
    } catch (CException *e) {
        reason = CaughtReason(e);
        e->Delete();
    }
    // A saver written on its own is named (or failed) by now.
    if (!staged)
        ReleaseClaimOf(study);
    if (!reason.empty())
        NoteUnsaved(study, hadSaver, reason);
    if (staged && m_pStagedSavers->Full())
        PublishSavers();
    return true;
}

void CPtDirBase::NoteUnsaved(CPtStdy *study, bool hadSaver, const std::string &reason)
{
    // A full or failing disk: the study stays listed, with the saver it had
    // or without one (made again at a later scan), and the reason is noted.
    m_SaverlessStudies.insert(study);
    if (!hadSaver)
        ReleaseClaimOf(study);  // another station may name it
    CString text;
    if (hadSaver)
        text.Format("The saver of %s could not be rewritten (%s); the study keeps its old one.",
                    study->m_Path.GetString(), reason.c_str());
    else
        text.Format("No saver could be made for %s (%s); the study is listed without one.", study->m_Path.GetString(),
                    reason.c_str());
    Note(text);
}

void CPtDirBase::PublishSavers()
{
    if (!m_pStagedSavers)
        return;
    try {
        WithdrawSaversNamedMeanwhile();
        for (const CStagedSavers::Unsaved &unsaved : m_pStagedSavers->Publish())
            NoteUnsaved(unsaved.study, false, unsaved.reason);
    } catch (CException *e) {
        e->Delete();
    } catch (...) {
    }
    // The savers are named: a scan that claims one of these studies now
    // lists the folder after its saver was named, and finds it.
    for (const auto &[study, claim] : m_SaverClaims)
        ReleaseSaverClaim(claim);
    m_SaverClaims.clear();
}

// ---- look-ups

int CPtDirBase::GetNumStudies() const
{
    if (m_pStudyList && !m_pStudyList->IsEmpty())
        return static_cast<int>(m_pStudyList->GetSize());
    return m_IndexTable.GetCount();
}

void CPtDirBase::GetDirectoryAt(int n, CString &out) const
{
    if (n < 0 || n >= m_Directories.GetSize())
        ThrowBrondiException("CPtDirBase::GetDirectoryAt", __LINE__, "Invalid directory number",
                             "Returning a directory path");
    out = m_Directories[n];
}

int CPtDirBase::IndexRecordAt(int n) const
{
    return m_SortPermutation.empty() ? n : m_SortPermutation[static_cast<size_t>(n)];
}

void CPtDirBase::NoteUnusableRecord(const CString &saverPath)
{
    CString text;
    text.Format("The index record of %s names no study that can be made.", saverPath.GetString());
    for (INT_PTR i = 0; i < m_Notes.GetSize(); ++i)
        if (m_Notes[i] == text)
            return;
    Note(text);
}

CPtStdy *CPtDirBase::GetStudyAt(int n)
{
    if (!m_bScanned || n < 0)
        return nullptr;
    if (m_pStudyList && n < m_pStudyList->GetSize()) {
        CPtStdy *copy = m_pStudyList->GetAt(n)->DuplicateMe();
        if (!copy)
            ThrowBrondiException("CPtDirBase::GetStudyAt", __LINE__, "Unknown type of study.",
                                 "Passing a study we already validated to caller");
        return copy;
    }
    if (n >= m_IndexTable.GetCount())
        return nullptr;

    CString saverPath = ToSlashPath(m_IndexTable.GetSaverPathAt(IndexRecordAt(n)).str());
    CStudySaver *saver = new CStudySaver;
    CPtStdy *study = nullptr;
    try {
        study = saver->MakeStudy(saverPath, m_strStudyFolder);
    } catch (...) {
        delete saver;
        throw;
    }
    if (!study) {
        // Nothing to hand out for this record.  The table stays as it is, so a
        // caller walking the positions meets every other record; the next scan
        // of the folder lists what is really there.
        delete saver;
        NoteUnusableRecord(saverPath);
        return nullptr;
    }
    if (study->m_Saver != saver)
        saver->SetStudy(study);
    return study;
}

void CPtDirBase::GetStudyIndexInfoAt(int n, StudyInfo &out)
{
    if (m_pStudyList && !m_pStudyList->IsEmpty() && n >= 0 && n < m_pStudyList->GetSize()) {
        CPtStdy *study = m_pStudyList->GetAt(n);
        if (!study)
            ThrowBrondiException("CPtDirBase::GetStudyIndexInfoAt", __LINE__, "Invalid study.", "Sanity check");
        study->GetIndexInfo(&out);
        return;
    }
    if (n < 0 || n >= m_IndexTable.GetCount())
        ThrowBrondiException("CPtDirBase::GetStudyIndexInfoAt", __LINE__, "Invalid study number.", "Sanity check");
    m_IndexTable.GetStudyInfoAt(IndexRecordAt(n), out);
}
