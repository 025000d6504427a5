// The studies of one study folder, whose saver files lie there or in a
// separate saver folder.  A scan lists the folder, unpacks study archives,
// lets saver files claim their studies' files, probes the remaining files
// with the study formats, gives new studies savers (written as the studies
// are listed, put into the folder a few hundred at a time, so that the scan
// costs a few syncs, not one a study) and sorts the list; when
// the folder is opened anew and holds a non-empty index file "Brondi.qvi",
// the studies are served from the index records instead.  Studies handed out
// are new copies that the caller deletes.  A folder that cannot be written
// is only read: its savers and the members of its archives go to folders of
// the library's own (StandInFolders.h), which the scan lists with it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ListingLag.h"
#include "StandInFolders.h"
#include "StudyIndexTable.h"
#include "StudyInfo.h"
#include "afx.h"

struct FolderFileEntry;
struct PassedEmptyFile;

class CFDS;
class CPtStdy;
class CStagedSavers;
class CStudySaver;
class StudyArchiveUnpacking;

class CPtDirBase : public CObject {
public:
    CPtDirBase();
    ~CPtDirBase() override;
    CPtDirBase(const CPtDirBase &) = delete;
    CPtDirBase &operator=(const CPtDirBase &) = delete;

    void SetAcceptSMV(BOOL accept) { m_bAcceptSMV = accept != FALSE; }
    // How many new savers a scan puts into the folder at once (256 unless
    // set; tests walk faults through several sets with fewer).
    void SetSaverSetSize(std::size_t count) { m_nSaverSetSize = count; }

    // 0 when the scan ran to its end; 1 or 3 when a failure interrupted it
    // (what was built up to then stays).  The third argument has no effect.
    int ScanDir(const char *studyFolder, const char *saverFolder, int unused = 1);

    int GetNumStudies() const;
    int GetNumFiles() const { return m_nNumFiles; }
    int GetNumDirectories() const { return static_cast<int>(m_Directories.GetSize()); }
    // Throws "Invalid directory number" outside 0 .. count - 1.
    void GetDirectoryAt(int n, CString &out) const;
    CString GetDirectory() const { return m_strStudyFolder; }

    // A new study the caller owns, or null (before a scan, outside both lists,
    // or an index record whose study cannot be made: that record stays in
    // the table, noted once, so positions keep their studies during a walk).
    CPtStdy *GetStudyAt(int n);
    void GetStudyIndexInfoAt(int n, StudyInfo &out);
    // The one-line summary of study n.
    void GetIndexLine(int n, CString &out);
    // Sorts the study list, or the index records when there is no listed
    // study; returns FALSE.
    BOOL SortStudies(int key);
    int GetSortKey() const { return m_nSortKey; }

    // What the last scan could not do (archives kept, clashes, index records
    // without a study, studies without a saver), one line each.
    const CStringArray &GetScanNotes() const { return m_Notes; }

    // The errno that kept the last scan from listing a folder it had to
    // (the study folder, the saver folder, a folder of unpacked archives),
    // and that folder; 0 and empty when it listed them all.  The scan then
    // stopped there and lists no study: the folder is not taken for an
    // empty one.
    int GetListingError() const { return m_nListingError; }
    const std::string &GetUnlistedFolder() const { return m_strUnlistedFolder; }
    // "The folder ... cannot be listed (...)." for that failure; empty when none.
    std::string UnlistedText() const;
    // Throws, from where, lead and the folder the last scan could not list,
    // with the system's text for the error, when there is one.
    void ThrowIfUnlisted(const char *where, const std::string &lead) const;

protected:
    // --- scan steps ---
    void ReadIndex(const std::string &indexPath);
    // Lists the folder into the file list and its sub-folders into the
    // directory list; a folder that cannot be listed throws (ThrowUnlisted),
    // entries it cannot read are noted.  With missingIsEmpty (a separate
    // saver folder, which a first scan may find not made yet) a folder that
    // does not exist lists nothing.
    void ListFiles(const std::string &folder, bool missingIsEmpty = false);
    // RecoverFolder; a folder that cannot be listed throws (ThrowUnlisted).
    void RecoverOrThrow(const std::string &folder, bool missingIsEmpty = false);
    [[noreturn]] void ThrowUnlisted(const std::string &folder, int err);
    void ListAgain(const std::string &studyFolder, const std::string &saverFolder, bool listSavers);
    void SkipDicomdir();
    void KeepOnlySavers();
    int ProcZipFiles();
    int ProcZipFile(const char *archive, const char *workingFolder);
    void ProcAllSaverFiles();
    void ProcSaverFiles(const char *extension);
    bool ProcSaver(CStudySaver *saver, CFDS *saverFile);
    // True when every entry no file of this scan matched names an existing
    // file in a folder other than the scanned ones.
    // True when a file of the saver's study may still be arriving: a set
    // still being put into a folder names the saver or a file it lists
    // that is not listed here, or this scan's listing left one out as such.
    bool StudyMayBeArriving(const CFDS *saverFile, const std::vector<std::string> *const lists[2],
                            const size_t sizes[2],
                            const std::vector<std::pair<int, std::pair<int, size_t>>> &matched) const;
    // The names in flight of each folder read so far (folder -> names).
    using FoldersInFlight = std::map<std::string, std::set<std::string>>;
    // True when path is a file of a set in flight by its folder's journals
    // read now (once a folder, kept in inFlight), or this scan's listing
    // left it out as such.
    bool InFlightNow(const std::string &path, FoldersInFlight &inFlight) const;
    // True when a file of a study made from files without a saver has left
    // its place since the listing: a move has taken it (its journal says
    // so), or taken it and ended (it is gone).
    bool LeftSinceListing(CPtStdy *study, FoldersInFlight &inFlight) const;
    // Notes what of a listed folder may have a writer's saver on its way
    // (named: the files live writers name there).
    void NoteSaversOnTheirWay(const std::string &folder, const std::vector<FolderFileEntry> &entries,
                              const std::vector<PassedEmptyFile> &empties, const std::set<std::string> &named);
    // True when this scan writes no saver for study: a writer's may be on
    // its way (NoteSaversOnTheirWay).
    bool SaverMayBeOnItsWay(CPtStdy *study) const;
    bool UnmatchedLieElsewhere(const std::vector<std::string> *const lists[2], const size_t sizes[2],
                               const std::vector<std::pair<int, std::pair<int, size_t>>> &matched) const;
    void FindFreshStudies();
    void IsFreshStudy(CFDS *file);
    bool ClassifyFile(CFDS *file);
    bool BuildStudyList();
    // Notes that the study cannot be read and deletes it (it is not listed).
    void LeaveOut(CPtStdy *study, const std::string &reason);
    // Deletes a study this scan does not list, with what the scan knew of it.
    void Forget(CPtStdy *study);
    void MakeAllSavers();
    // True, noted once per scan, when a saver made in the folder could not
    // name the study's files: the study is then listed without one.
    bool KeepWithoutSaver(CPtStdy *study, const std::string &saverFolder);
    // Makes or refreshes the study's saver in the folder.  When that cannot
    // be written, the study stays listed (with its old saver, or without
    // one) and the reason is noted; no saver is tried for it again in this
    // scan.  False when the study is not to be listed this time: another
    // station claimed its new saver lately (SaverClaims.h).
    bool MakeSaverOrNote(CPtStdy *study, const std::string &saverFolder);
    // Gives back the study's saver claim, if this scan holds one.
    void ReleaseClaimOf(CPtStdy *study);
    // Before the staged savers are named: a saver another station named
    // since this scan's listing (a look at the folder's names now finds it)
    // that names a claimed study's first file takes that study's staged
    // saver out of the set.
    void WithdrawSaversNamedMeanwhile();
    // False when a study without a saver is held back for the study
    // folder's lagging client (ListingLag.h).
    bool SeenLongEnough(CPtStdy *study);
    // Notes the studies held back so, once a scan.
    void NoteHeldForLag();
    // The least name of the study's files, which its saver claim is named by.
    static std::string FirstFileName(CPtStdy *study);
    void NoteUnsaved(CPtStdy *study, bool hadSaver, const std::string &reason);
    // Publishes the new savers staged so far; the studies of a set that
    // cannot be published are listed without savers, noted.
    void PublishSavers();
    // The first listed file whose path equals the record's without letter
    // case, or null.
    CFDS *FindFileByPath(const CFDS *file);
    CFDS *FindFileByPath(const std::string &path);

    // The text a path is looked up under: '/' separators, lower case.
    static std::string PathKey(const std::string &path);
    // Builds the look-ups of the file list by saver entry text.
    void IndexFilesForSavers();

    // The listed studies that may take in a new file whose study is the
    // candidate, in list order: those sharing its claim key and those
    // without a key (all of them when the candidate has none).
    std::vector<int> ClaimersFor(CPtStdy *candidate);
    // Files the claim keys of the studies listed since the last call.
    void IndexClaimers();
    // Files the study at the position again under its current key.
    void ReindexClaimer(int position);
    static bool ClaimKeyOf(CPtStdy *study, std::string &key);

    // --- one image, once (PtDirInstances.cpp) ---
    // The instance file n of the study holds; empty when none is known.
    static std::string InstanceKeyOf(CPtStdy *study, int n);
    // A study listed from its saver names each instance once: a later file
    // of an instance already listed leaves the study, noted.
    void KeepInstancesOnce(CPtStdy *study);
    // Files the instances of every listed study not filed yet (read only
    // when a new file names an instance, so a rescan of an unchanged folder
    // reads no single-file study).
    void IndexListedInstances();
    void FileInstances(CPtStdy *study);
    // True, noted once, when a listed file already holds the instance of
    // the new study's file (key: that instance): the file is then left alone.
    bool HeldElsewhere(CPtStdy *candidate, CFDS *file, std::string &key);
    void NoteHeldInstance(const std::string &path, const std::string &holder);

    // Index position n through the sort permutation.
    int IndexRecordAt(int n) const;
    // The study info the sort compares: the saver's index data when the
    // study has a saver, else the study's own.
    static StudyInfo SortInfoOf(CPtStdy *study);
    void DeleteFileList();
    void DeleteStudyList();
    void NoteUnusableRecord(const CString &saverPath);
    // Joins a name without a folder part to the study folder.
    std::string PathInStudyFolder(const std::string &name) const;
    // The path a name given by a file (a saver's companion entry, a
    // header's data file) stands for: a bare name given by a file unpacked
    // into the library's folder names its neighbour there; any other, as
    // PathInStudyFolder.
    std::string PathNamedBy(const std::string &namer, const std::string &name) const;
    void Note(const CString &text) { m_Notes.Add(text); }
    // Where the scan writes new savers: the saver folder, else the study folder.
    std::string SaverFolder() const;
    // The saver folder given, or the library's own in place of one that
    // cannot be written; sets up the stand-in folders of a read-only study
    // folder (noted when they cannot be made).
    std::string ChooseSaverFolder(const std::string &studyFolder, const std::string &saverFolder);
    // Where a new saver of the study goes: SaverFolder, or beside the files
    // of a study unpacked into the library's folder from an archive of a
    // folder that can be written.
    std::string SaverFolderFor(CPtStdy *study) const;
    // Lists the folders the members of the listed archives were unpacked
    // into (those of a read-only study folder, and those whose names were
    // taken in the folder).
    void ListUnpackedArchives();
    // True when the path lies in the folder of the library's own that
    // archives are unpacked into.
    bool IsUnpackedMember(const std::string &path) const;
    // Names the stand-in folders (m_StandIn) when they are not yet, making
    // nothing: true when they are named.
    bool NameStandInFolders();
    // Unpacks an archive whose member names are taken in the folder whole
    // into the library's folder for it, noted.
    void UnpackBesideFolder(StudyArchiveUnpacking &unpacking, const std::string &archive);

    int m_nSortKey = 1;
    CString m_strStudyFolder;
    CString m_strSaverFolder;
    CString m_strSeparateSaverStudyFolder;
    // Set when the study folder cannot be written: nothing is put there.
    bool m_bStudyFolderReadOnly = false;
    // The library's folders for it (empty: none); named for a folder that
    // can be written only once it holds an archive.
    StandInFolders m_StandIn;
    CArray<CFDS *> *m_pFileList = nullptr;
    int m_nNumFiles = 0;
    int m_nStudyCounter = 0;
    CArray<CPtStdy *> *m_pStudyList = nullptr;
    CStringArray m_Directories;
    CStudyIndexTable m_IndexTable;
    std::vector<int> m_SortPermutation;  // empty: no permutation
    bool m_bAcceptSMV = false;
    bool m_bScanned = false;
    // The new savers of the scan that are not in the folder yet.
    std::unique_ptr<CStagedSavers> m_pStagedSavers;
    std::size_t m_nSaverSetSize;

    // Lower-case path of every listed file -> its first position.
    std::unordered_map<std::string, int> m_FilesByPath;
    // Saver entry text (SaverEntryKey) of every listed file's name / path ->
    // the files' positions, in list order.
    std::unordered_map<std::string, std::vector<int>> m_FilesByNameKey;
    std::unordered_map<std::string, std::vector<int>> m_FilesByPathKey;
    // Lower-case path of every file the listings left out as still arriving.
    std::unordered_set<std::string> m_FilesInFlight;
    // Lower-case path of every listed file a live writer's journal or claim
    // names, on a disk whose looks may be stale; and whether a saver there
    // read empty and was named lately (NoteSaversOnTheirWay).
    std::unordered_set<std::string> m_NamedByLiveWriters;
    bool m_bSaversMayBeOnTheirWay = false;
    // The study folder's listing by a lagging client (ListingLag.h).
    std::unique_ptr<LaggingClientListing> m_pLaggingListing;
    // Lower-case paths of the savers the scan's listings showed.
    std::unordered_set<std::string> m_ListedSavers;
    // The saver claims this scan made for savers not yet named.
    std::unordered_map<const CPtStdy *, std::string> m_SaverClaims;
    CStringArray m_Notes;
    int m_nListingError = 0;
    std::string m_strUnlistedFolder;
    std::unordered_set<const CPtStdy *> m_SaverlessStudies;  // noted in this scan (no saver, or none written)
    // Listed studies found unreadable in this scan (when asked to take a
    // file in), with the reason: left out when the list is built.
    std::unordered_map<const CPtStdy *, std::string> m_UnreadableStudies;

    // Claim keys of the listed studies during the new-file step: positions
    // by key, positions without a key, and each position's key.
    std::unordered_map<std::string, std::vector<int>> m_ClaimersByKey;
    std::vector<int> m_ClaimersWithoutKey;
    std::vector<std::pair<bool, std::string>> m_ClaimKeys;

    // Instance key -> the listed file holding it, for the studies filed so
    // far in this scan; the studies filed; the files noted as second copies.
    std::unordered_map<std::string, std::string> m_InstanceHolders;
    std::unordered_set<const CPtStdy *> m_FiledStudies;
    bool m_bAllInstancesFiled = false;
    std::unordered_set<std::string> m_NotedCopies;
};
