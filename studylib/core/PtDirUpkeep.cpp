// The scan's upkeep steps: skip rules, study archives, studies from saver
// files, new studies among the remaining files, savers, sorting and the
// one-line summaries.
#include <algorithm>
#include <climits>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "ClaimedSaverNames.h"
#include "BrondiException.h"
#include "FDS.h"
#include "FolderListing.h"
#include "FormatGuess.h"
#include "FreshLook.h"
#include "ListingLag.h"
#include "PathUtils.h"
#include "PatternMatch.h"
#include "PublishWritten.h"
#include "StagedFiles.h"
#include "StagedSavers.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "SaverClaims.h"
#include "SaverEntryMatch.h"
#include "ScanWrittenSavers.h"
#include "StaleLooks.h"
#include "StandInFolders.h"
#include "StudyOrder.h"
#include "StudySaver.h"
#include "TextUtils.h"
#include "UnpackStudyArchive.h"
#include "WriterNames.h"

namespace fs = std::filesystem;

namespace {
// The entries of a saver's list that were read.
size_t EntriesRead(const std::vector<std::string> &list, int read)
{
    return std::min<size_t>(list.size(), static_cast<size_t>(std::max(0, read)));
}

// The image files and sub-study savers a saver read names.
size_t NamedEntries(const CStudySaver &saver)
{
    return EntriesRead(saver.m_ImageFiles, saver.m_nImageFilesRead)
           + EntriesRead(saver.m_StudyFiles, saver.m_nStudyFilesRead);
}

std::string ExtensionOf(const CFDS *file)
{
    std::string extension;
    SplitPath(file->m_Path, nullptr, nullptr, &extension, nullptr);
    return extension;
}
}  // namespace

// ---- skip rules

void CPtDirBase::SkipDicomdir()
{
    for (CFDS *file : *m_pFileList) {
        std::string name;
        SplitPath(file->m_Path, nullptr, &name, nullptr, nullptr);
        if (!file->m_Processed && StrCmpNoCase(name.c_str(), "dicomdir") == 0)
            file->m_Processed = 1;
    }
}

void CPtDirBase::KeepOnlySavers()
{
    for (CFDS *file : *m_pFileList) {
        if (file->m_Processed)
            continue;
        if (!CStudySaver::HasSaverExtension(file->m_Path))
            file->m_Processed = 1;
    }
}

// ---- study archives

int CPtDirBase::ProcZipFiles()
{
    // One set for the scan: the members of every archive reach the disk
    // together, and an archive goes only once its members are on disk.
    StudyArchiveUnpacking unpacking;
    std::map<std::string, CFDS *> archives;
    int tried = 0;
    for (INT_PTR i = 0; i < m_pFileList->GetSize(); ++i) {
        CFDS *file = m_pFileList->GetAt(i);
        if (file->m_Processed || !IsStudyArchive(file->m_Path))
            continue;
        // A folder that cannot be written keeps its archives: their members
        // go to a folder of the library's own, listed with it.
        std::string into;
        if (m_bStudyFolderReadOnly) {
            into = UnpackFolderFor(m_StandIn, file->m_Path);
            std::error_code error;
            if (!into.empty())
                fs::create_directories(into, error);
            if (into.empty() || error) {
                CString text;
                text.Format("Cannot unpack %s: the folder cannot be written and the library has no folder of its "
                            "own for it; the archive is kept.",
                            file->m_Path.c_str());
                Note(text);
                continue;
            }
        }
        ++tried;
        if (unpacking.Add(file->m_Path, into, &m_Notes))
            archives[file->m_Path] = file;
        else if (!into.empty())
            ::rmdir(into.c_str());  // made for it, left empty
    }
    std::vector<std::string> clashed;
    for (const std::string &whole : unpacking.Finish(&m_Notes, &clashed)) {
        if (m_bStudyFolderReadOnly)
            continue;
        // Unpacked into the library's folder by an earlier scan, while a
        // name was taken: that copy is the folder's own now.
        if (NameStandInFolders()) {
            const std::string earlier = UnpackFolderFor(m_StandIn, whole);
            std::error_code error;
            if (!earlier.empty())
                fs::remove_all(earlier, error);
        }
        archives[whole]->DeleteOurFile();
    }
    if (!m_bStudyFolderReadOnly)
        for (const std::string &archive : clashed)
            UnpackBesideFolder(unpacking, archive);
    return tried;
}

void CPtDirBase::UnpackBesideFolder(StudyArchiveUnpacking &unpacking, const std::string &archive)
{
    // Its members would sit beside files of the same names, which its saver
    // would take for its own: the archive is unpacked whole into a folder of
    // the library's own instead and listed from there, and the folder is
    // left as it is.
    CString text;
    std::string into;
    std::error_code error;
    if (MakeStandInFolders(m_strStudyFolder.str(), &m_StandIn) == 0)
        into = UnpackFolderFor(m_StandIn, archive);
    if (!into.empty())
        fs::create_directories(into, error);
    if (into.empty() || error) {
        text.Format("%s is not listed: the library has no folder of its own to unpack it into; the archive is kept.",
                    archive.c_str());
        Note(text);
        return;
    }
    if (!unpacking.PlaceWholeInto(archive, into, &m_Notes)) {
        ::rmdir(into.c_str());  // made for it, left empty
        return;
    }
    text.Format("%s was unpacked whole into the library's own folder %s and its study is listed from there; the "
                "archive is kept.",
                archive.c_str(), into.c_str());
    Note(text);
}

int CPtDirBase::ProcZipFile(const char *archive, const char *workingFolder)
{
    return UnpackStudyArchive(ToStdString(archive), ToStdString(workingFolder), &m_Notes);
}

// ---- studies from saver files

void CPtDirBase::IndexFilesForSavers()
{
    m_FilesByNameKey.clear();
    m_FilesByPathKey.clear();
    for (INT_PTR i = 0; i < m_pFileList->GetSize(); ++i) {
        const CFDS *file = m_pFileList->GetAt(i);
        // A saver names the members of an archive unpacked into the
        // library's folder by full path only: a bare name is a file of the
        // study folder, never such a member that happens to share it.
        if (!IsUnpackedMember(file->m_Path))
            m_FilesByNameKey[SaverEntryKey(file->m_Name, false)].push_back(static_cast<int>(i));
        m_FilesByPathKey[SaverEntryKey(file->m_Path, true)].push_back(static_cast<int>(i));
    }
}

void CPtDirBase::ProcAllSaverFiles()
{
    IndexFilesForSavers();
    for (const char *extension : CStudySaver::kSaverExtensions)
        ProcSaverFiles(extension);
}

void CPtDirBase::ProcSaverFiles(const char *extension)
{
    std::vector<std::pair<std::unique_ptr<CStudySaver>, CFDS *>> savers;
    for (INT_PTR i = 0; i < m_pFileList->GetSize(); ++i) {
        CFDS *file = m_pFileList->GetAt(i);
        if (file->m_Processed || StrCmpNoCase(ExtensionOf(file).c_str(), extension) != 0)
            continue;
        auto saver = std::make_unique<CStudySaver>();
        bool read = false;
        try {
            read = saver->ReadFromFDS(file);
        } catch (CException *e) {
            e->Delete();
        }
        if (read)
            savers.emplace_back(std::move(saver), file);
    }
    // Where two savers name the same images, the one naming more takes them
    // first and the other is left without its files, a stale saver.  A
    // writer's saver names its whole set, while a scan that looked at the
    // folder as the set arrived (through a cache that hid the writer's
    // journal) named only the images it saw: the writer's stays, and once it
    // has ended the folder keeps one saver naming all of the study.
    // Where both name all (the scan saw the whole set before the writer's
    // saver showed), the writer's stays too: a saver this process's scan
    // wrote yields to one it did not, and a saver a live writer's journal
    // names (one just put there) goes first.
    std::set<std::string> byLiveWriters;
    std::map<const CFDS *, int> rank;  // 0: a live writer's, 1: another's, 2: this process's scan's
    if (savers.size() > 1) {
        std::set<std::string> folders;
        for (const auto &[saver, file] : savers)
            folders.insert(fileio::FolderPart(ToSlashPath(file->m_Path)));
        for (const std::string &folder : folders)
            if (MayLookStale(folder))
                for (const std::string &name : fileio::FilesNamedByLiveWriters(folder))
                    byLiveWriters.insert(PathKey(PathInFolder(folder, name)));
        for (const auto &[saver, file] : savers)
            rank[file] = byLiveWriters.count(PathKey(ToSlashPath(file->m_Path))) ? 0
                         : IsScanWrittenSaver(ToSlashPath(file->m_Path))     ? 2
                                                                              : 1;
    }
    std::stable_sort(savers.begin(), savers.end(), [&](const auto &a, const auto &b) {
        if (NamedEntries(*a.first) != NamedEntries(*b.first))
            return NamedEntries(*a.first) > NamedEntries(*b.first);
        return rank[a.second] < rank[b.second];
    });
    for (auto &[saver, file] : savers) {
        if (file->m_Processed)
            continue;  // taken by a saver before it (a sub-study's saver)
        try {
            ProcSaver(saver.release(), file);  // disposes of the saver on every path
        } catch (CException *e) {
            e->Delete();
        } catch (...) {
        }
    }
}

bool CPtDirBase::StudyMayBeArriving(const CFDS *saverFile, const std::vector<std::string> *const lists[2],
                                    const size_t sizes[2],
                                    const std::vector<std::pair<int, std::pair<int, size_t>>> &matched) const
{
    // The journals are read afresh: a set begun since the listing counts.
    FoldersInFlight inFlight;
    auto arriving = [&](const std::string &path) { return InFlightNow(path, inFlight); };
    if (arriving(ToSlashPath(saverFile->m_Path)))
        return true;
    std::set<std::pair<int, size_t>> found;
    for (const auto &m : matched)
        found.insert(m.second);
    for (int g = 0; g < 2; ++g)
        for (size_t e = 0; e < sizes[g]; ++e)
            if (!found.count({g, e}) && arriving(PathNamedBy(saverFile->m_Path, (*lists[g])[e])))
                return true;
    return false;
}

bool CPtDirBase::InFlightNow(const std::string &path, FoldersInFlight &inFlight) const
{
    if (m_FilesInFlight.count(PathKey(path)))
        return true;
    const std::string folder = fileio::FolderPart(path);
    auto it = inFlight.find(folder);
    if (it == inFlight.end())
        it = inFlight.emplace(folder, fileio::FilesInFlight(folder.empty() ? "./" : folder)).first;
    return it->second.count(fileio::FileNameOf(path)) != 0;
}

bool CPtDirBase::LeftSinceListing(CPtStdy *study, FoldersInFlight &inFlight) const
{
    // A move writes its journal in the folder before it takes a file, and
    // removes it only once every file it took is gone: a file this scan
    // could not read because a move took it is, by the time the journals
    // are read here (after every read), in flight or gone for good.
    CFDSList *files = study->GetFDSList();
    for (INT_PTR i = 0; files && i < files->GetSize(); ++i) {
        const std::string path = ToSlashPath(files->GetAt(i)->m_Path);
        if (InFlightNow(path, inFlight) || !fileio::StandsThereNow(path))
            return true;
    }
    return false;
}

bool CPtDirBase::UnmatchedLieElsewhere(const std::vector<std::string> *const lists[2], const size_t sizes[2],
                                       const std::vector<std::pair<int, std::pair<int, size_t>>> &matched) const
{
    std::set<std::pair<int, size_t>> found;
    for (const auto &m : matched)
        found.insert(m.second);
    // A folder's look-up text, without a trailing separator.
    auto folderKey = [](const std::string &folder) {
        std::string key = PathKey(fs::path(ToSlashPath(folder)).lexically_normal().string());
        while (key.size() > 1 && key.back() == '/')
            key.pop_back();
        return key;
    };
    const std::string folders[2] = {folderKey(m_strStudyFolder.GetString()), folderKey(m_strSaverFolder.GetString())};
    for (int g = 0; g < 2; ++g)
        for (size_t e = 0; e < sizes[g]; ++e) {
            if (found.count({g, e}))
                continue;
            const std::string &entry = (*lists[g])[e];
            std::error_code error;
            if (!fs::is_regular_file(entry, error))
                return false;  // gone: the saver is stale
            const std::string folder = folderKey(fs::path(entry).parent_path().string());
            if (folder == folders[0] || folder == folders[1])
                return false;  // in this folder yet unlisted here
        }
    return true;
}

bool CPtDirBase::ProcSaver(CStudySaver *saver, CFDS *saverFile)
{
    // The saver's two groups of entries: its image files, then the savers of
    // its sub-studies.
    std::vector<std::string> *lists[2] = {&saver->m_ImageFiles, &saver->m_StudyFiles};
    const size_t sizes[2] = {EntriesRead(*lists[0], saver->m_nImageFilesRead),
                             EntriesRead(*lists[1], saver->m_nStudyFilesRead)};
    const size_t total = sizes[0] + sizes[1];
    const bool fullPaths = saver->m_bFullPath;

    // A saver unpacked into the library's folder with its study names its
    // files by their names in its own folder, and nothing elsewhere.
    const std::string ownFolder =
        !fullPaths && IsUnpackedMember(saverFile->m_Path)
            ? fileio::FolderPart(ToSlashPath(saverFile->m_Path))
            : std::string();
    const bool byPath = fullPaths || !ownFolder.empty();

    // Files an entry may name: unprocessed, and not the saver itself.
    const auto &byKey = byPath ? m_FilesByPathKey : m_FilesByNameKey;
    const std::string ownPath = PathKey(saverFile->m_Path);
    auto candidates = [&](const std::string &entry) {
        std::vector<int> found;
        auto it = byKey.find(SaverEntryKey(ownFolder + entry, byPath));
        if (it != byKey.end())
            for (int position : it->second) {
                const CFDS *file = m_pFileList->GetAt(position);
                if (!file->m_Processed && PathKey(file->m_Path) != ownPath)
                    found.push_back(position);
            }
        return found;
    };
    // Whether the listing holds a file an entry names, taken or not.
    auto inListing = [&](const std::string &entry) {
        const bool found = byKey.count(SaverEntryKey(ownFolder + entry, byPath)) != 0;
        return found
               || (!fullPaths && !entry.empty() && entry.back() == '.'
                   && byKey.count(SaverEntryKey(ownFolder + entry.substr(0, entry.size() - 1), byPath)) != 0);
    };
    // Each file goes to the first entry, in entry order, that names it.
    std::map<int, std::pair<int, size_t>> entryOfFile;  // file position -> (group, entry)
    for (int g = 0; g < 2; ++g) {
        for (size_t e = 0; e < sizes[g]; ++e) {
            std::string &entry = (*lists[g])[e];
            std::vector<int> found = candidates(entry);
            if (found.empty() && !fullPaths && !entry.empty() && entry.back() == '.') {
                entry.pop_back();  // "ABC." names the file ABC, for good
                found = candidates(entry);
            }
            for (int position : found)
                entryOfFile.emplace(position, std::make_pair(g, e));
        }
    }
    // The files in list order, as many as there are entries.
    std::vector<std::pair<int, std::pair<int, size_t>>> matched(entryOfFile.begin(), entryOfFile.end());
    if (matched.size() > total)
        matched.resize(total);

    if (matched.size() < total) {
        saverFile->m_Kind = probe::kUnknown;
        saverFile->m_Processed = 1;
        if (fullPaths && UnmatchedLieElsewhere(lists, sizes, matched)) {
            // A combined study whose parts lie in other folders (transfers put
            // each study in a folder of its own): not a study of this folder,
            // but not stale either, so its saver stays for whoever opens it.
            delete saver;
            return false;
        }
        // Through a client whose listing lags, a file the saver names that
        // the listing read but is gone by name shows the listing is an older
        // picture while another computer takes the study away (its journal
        // a name the picture lacks): the study is held whole, its saver left.
        if (m_pLaggingListing) {
            std::vector<std::string> named;
            for (int g = 0; g < 2; ++g)
                for (size_t e = 0; e < sizes[g]; ++e)
                    if (!inListing((*lists[g])[e]))
                        named.push_back(ToSlashPath(PathNamedBy(saverFile->m_Path, (*lists[g])[e])));
            if (m_pLaggingListing->HoldsForGone(named)) {
                for (const auto &m : matched)
                    m_pFileList->GetAt(m.first)->m_Processed = 1;
                delete saver;
                return false;
            }
        }
        // A study still arriving is no stale one: its saver stays, and a
        // later scan lists it whole.
        if (StudyMayBeArriving(saverFile, lists, sizes, matched)) {
            delete saver;
            return false;
        }
        // On a disk seen through caches, a saver that names a file this look
        // does not show at all, where the share answers that file by its
        // name, or a saver written lately, may be a writer's whose last files
        // the look is too old for: its study is held back whole (its files
        // listed in no study, given no saver) until a later look shows them,
        // never listed short.  (Its own times cannot tell when it was named:
        // a saver copied or linked into place keeps its source's
        // modification time, and a change time may be the client's own.)
        bool unlisted = false, unlistedThere = false;
        const bool staleLooks = MayLookStale(ToSlashPath(saverFile->m_Path));
        for (int g = 0; g < 2 && !unlistedThere; ++g)
            for (size_t e = 0; e < sizes[g] && !unlistedThere; ++e)
                if (!inListing((*lists[g])[e])) {
                    unlisted = true;
                    unlistedThere = staleLooks
                                    && fileio::StandsThereNow(ToSlashPath(PathNamedBy(saverFile->m_Path, (*lists[g])[e])));
                }
        if (unlisted && (unlistedThere || ChangedWithinStaleLook(ToSlashPath(saverFile->m_Path)))) {
            for (const auto &m : matched)
                m_pFileList->GetAt(m.first)->m_Processed = 1;
            delete saver;
            return false;
        }
        // A file the saver lists is not in the folder: the saver is stale.
        // Its files stay candidates for new studies, which get new savers
        // (a stale saver on a disc that cannot be written stays there).
        // On a disk whose looks may be seconds stale (a network or FUSE
        // mount's caches), a saver named only moments ago may list files
        // this look cannot see yet: it stays until it is older than any
        // cache there can hide.
        try {
            const std::string folder = fs::path(ToSlashPath(saverFile->m_Path)).parent_path().string();
            // A saver this process's scan wrote whose files all show, taken
            // by another saver, is a duplicate of the scan's own: it goes at once.
            const std::string path = ToSlashPath(saverFile->m_Path);
            const bool ownDuplicate = !unlisted && IsScanWrittenSaver(path);
            if (!FolderRefusesWrites(folder) && (ownDuplicate || !ChangedWithinStaleLook(path)))
                saver->DeleteSaverFile();
        } catch (...) {
            delete saver;
            throw;
        }
        delete saver;
        return false;
    }

    CPtStdy *study = nullptr;
    try {
        study = saver->MakeStudy(saverFile->m_Path.c_str(), m_strSeparateSaverStudyFolder);
    } catch (CException *e) {
        e->Delete();
        study = nullptr;
    } catch (...) {
        study = nullptr;
    }
    if (!study) {
        delete saver;  // frees a study still linked to it as well
        return false;
    }
    if (study->m_Saver != saver)
        saver->SetStudy(study);
    // From here on the study owns the saver: deleting the study frees both, once.
    try {
        std::vector<int> fileOfEntry[2] = {std::vector<int>(sizes[0], -1), std::vector<int>(sizes[1], -1)};
        for (const auto &[position, at] : matched)
            fileOfEntry[at.first][at.second] = position;
        for (const auto &[position, at] : matched) {
            CFDS *file = m_pFileList->GetAt(position);
            file->m_Processed = 1;
            const std::vector<int> &group = fileOfEntry[at.first];
            file->m_NextFile = at.second + 1 < group.size() ? group[at.second + 1] : -1;
        }

        if (static_cast<int>(sizes[0]) != study->m_NumSourceFiles) {
            delete study;
            return true;
        }

        saverFile->m_Kind = probe::kUsedSaver;
        saverFile->m_Processed = 1;
        m_pStudyList->Add(study);
        ++m_nStudyCounter;
        KeepInstancesOnce(study);
        study = nullptr;

        const std::vector<std::string> *auxNames = nullptr;
        int auxCount = 0;
        saver->GetAuxFiles(&auxNames, &auxCount);
        std::vector<std::string> companions;
        if (auxNames)
            companions.assign(auxNames->begin(),
                              auxNames->begin() + static_cast<std::ptrdiff_t>(
                                                      std::min<size_t>(auxNames->size(), std::max(0, auxCount))));
        companions.insert(companions.end(), lists[1]->begin(), lists[1]->begin() + static_cast<std::ptrdiff_t>(sizes[1]));
        for (const std::string &name : companions) {
            if (CFDS *file = FindFileByPath(PathNamedBy(saverFile->m_Path, name)))
                file->m_Processed = 1;
        }
        return true;
    } catch (...) {
        delete study;
        throw;
    }
}

// ---- new studies

bool CPtDirBase::ClaimKeyOf(CPtStdy *study, std::string &key)
{
    key.clear();
    if (!study)
        return false;  // asked like every study without a key, which reports it
    try {
        return study->GetAuxClaimKey(key);
    } catch (CException *e) {
        e->Delete();
    } catch (...) {
    }
    return false;  // asked, so that whatever failed here fails there as before
}

void CPtDirBase::IndexClaimers()
{
    for (int position = static_cast<int>(m_ClaimKeys.size()); position < m_pStudyList->GetSize(); ++position) {
        std::pair<bool, std::string> key;
        key.first = ClaimKeyOf(m_pStudyList->GetAt(position), key.second);
        if (key.first)
            m_ClaimersByKey[key.second].push_back(position);
        else
            m_ClaimersWithoutKey.push_back(position);
        m_ClaimKeys.push_back(std::move(key));
    }
}

void CPtDirBase::ReindexClaimer(int position)
{
    if (position < 0 || position >= static_cast<int>(m_ClaimKeys.size()))
        return;
    std::pair<bool, std::string> key;
    key.first = ClaimKeyOf(m_pStudyList->GetAt(position), key.second);
    if (key == m_ClaimKeys[static_cast<size_t>(position)])
        return;
    auto remove = [position](std::vector<int> &positions) {
        positions.erase(std::lower_bound(positions.begin(), positions.end(), position));
    };
    auto insert = [position](std::vector<int> &positions) {
        positions.insert(std::lower_bound(positions.begin(), positions.end(), position), position);
    };
    const std::pair<bool, std::string> &old = m_ClaimKeys[static_cast<size_t>(position)];
    remove(old.first ? m_ClaimersByKey[old.second] : m_ClaimersWithoutKey);
    insert(key.first ? m_ClaimersByKey[key.second] : m_ClaimersWithoutKey);
    m_ClaimKeys[static_cast<size_t>(position)] = std::move(key);
}

std::vector<int> CPtDirBase::ClaimersFor(CPtStdy *candidate)
{
    IndexClaimers();
    std::string key;
    std::vector<int> positions;
    if (!ClaimKeyOf(candidate, key)) {
        positions.resize(m_ClaimKeys.size());
        for (size_t i = 0; i < positions.size(); ++i)
            positions[i] = static_cast<int>(i);
        return positions;
    }
    static const std::vector<int> none;
    auto it = m_ClaimersByKey.find(key);
    const std::vector<int> &same = it == m_ClaimersByKey.end() ? none : it->second;
    std::merge(same.begin(), same.end(), m_ClaimersWithoutKey.begin(), m_ClaimersWithoutKey.end(),
               std::back_inserter(positions));
    return positions;
}

void CPtDirBase::FindFreshStudies()
{
    static const char *const patterns[] = {"sp*dcm", "*hdr", "*ihd", ""};
    const INT_PTR count = m_pFileList->GetSize();
    m_ClaimersByKey.clear();
    m_ClaimersWithoutKey.clear();
    m_ClaimKeys.clear();
    try {
        for (const char *pattern : patterns) {
            for (INT_PTR i = 0; i < count; ++i) {
                CFDS *file = m_pFileList->GetAt(i);
                if (!file->m_Processed && (!*pattern || WildcardMatch(file->m_Name.c_str(), pattern)))
                    IsFreshStudy(file);
            }
        }
    } catch (CBrondiException *e) {
        CString where;
        where.Format("CPtDirBase::FindFreshStudies::%d", __LINE__);
        e->AddContext(where, "IsFreshStudy failed", "Analyzing new/unknown files");
        throw;
    } catch (CException *e) {
        ThrowBrondiExceptionFrom("CPtDirBase::FindFreshStudies", __LINE__, e, "Analyzing new/unknown files");
    } catch (...) {
        ThrowBrondiException("CPtDirBase::FindFreshStudies", __LINE__, "Unknown exception", "Analyzing unknown file");
    }
    m_nStudyCounter = static_cast<int>(m_pStudyList->GetSize());
}

void CPtDirBase::IsFreshStudy(CFDS *file)
{
    if (!ClassifyFile(file))
        return;
    CPtStdy *candidate = file->m_Owner;
    file->m_Processed = 1;

    if (const char *companion = candidate->GetAuxFileName()) {
        if (CFDS *listed = FindFileByPath(PathNamedBy(file->m_Path, companion)))
            listed->m_Processed = 1;
    }

    std::string instance;
    if (HeldElsewhere(candidate, file, instance)) {
        file->m_Owner = nullptr;
        delete candidate;
        return;
    }

    if (!m_pStudyList->IsEmpty() && candidate->CanHaveAuxStudy()) {
        for (int position : ClaimersFor(candidate)) {
            CPtStdy *study = m_pStudyList->GetAt(position);
            if (!study)
                ThrowBrondiException("CPtDirBase::IsFreshStudy", __LINE__, "Null study in directory's study list",
                                     "Sanity check");
            if (m_UnreadableStudies.count(study))
                continue;
            bool taken = false;
            try {
                taken = study->IsMyAuxStudy(file);
            } catch (CException *e) {
                // A listed study that cannot be read takes no file in; it
                // is left out when the list is built.
                const std::string reason = CaughtReason(e);
                m_UnreadableStudies.emplace(study, reason.empty() ? "no reason given" : reason);
                e->Delete();
            }
            if (taken) {
                // The listed study took the file in.
                if (file->m_Owner == candidate) {
                    file->m_Owner = nullptr;
                    delete candidate;
                }
                file->m_Owner = nullptr;
                ReindexClaimer(position);
                if (!instance.empty())
                    m_InstanceHolders.emplace(instance, file->m_Path);
                return;
            }
        }
    }

    // A new study with a file list of its own.
    if (candidate->m_Files) {
        candidate->FreeFileList(candidate->m_Files);
        delete candidate->m_Files;
        candidate->m_Files = nullptr;
    }
    CFDS *copy = new CFDS(*file);
    copy->m_Owner = candidate;
    candidate->AddFile(copy);
    m_pStudyList->Add(candidate);
    ++m_nStudyCounter;
    if (!instance.empty())
        m_InstanceHolders.emplace(instance, file->m_Path);
}

// ---- savers

void CPtDirBase::MakeAllSavers()
{
    for (INT_PTR i = m_pStudyList->GetSize() - 1; i >= 0; --i) {
        CPtStdy *study = m_pStudyList->GetAt(i);
        if (!study->IsUsableStudy()) {
            m_pStudyList->RemoveAt(i);
            delete study;
            continue;
        }
        if (m_SaverlessStudies.count(study))
            continue;  // noted already: no saver of it can be written now
        const std::string saverFolder = SaverFolderFor(study);
        if (!study->m_Saver) {
            if (!KeepWithoutSaver(study, saverFolder) && !MakeSaverOrNote(study, saverFolder)) {
                m_pStudyList->RemoveAt(i);
                Forget(study);
            }
        } else if (study->m_Files &&
                   study->m_Files->GetSize() != static_cast<INT_PTR>(study->m_Saver->m_ImageFiles.size()) &&
                   CStudySaver::FirstUncarriedName(study, saverFolder).empty()) {
            // (A saver that could not name the files it would gain stays as it is.)
            MakeSaverOrNote(study, saverFolder);
        }
    }
}

void CPtDirBase::WithdrawSaversNamedMeanwhile()
{
    if (m_SaverClaims.empty() || !m_pStagedSavers)
        return;
    std::map<std::string, CPtStdy *> byFirstFile;
    for (const auto &[study, path] : m_pStagedSavers->Staged())
        if (m_SaverClaims.count(study))
            byFirstFile.emplace(FirstFileName(study), study);
    if (byFirstFile.empty())
        return;
    const std::string folder = SaverFolder();
    int err = 0;
    std::set<std::string> names = ListedNames(folder, &err);
    if (err)
        return;  // the set's own naming then says what fails
    // A client whose listing lags may not list a saver another station
    // named for a claimed study since; looked at by name, it shows.
    for (const auto &[first, study] : byFirstFile)
        for (const std::string &path :
             ClaimedSaversStanding(folder, CStudySaver::NamePrefix(study), ClaimedSaverToken(first),
                                   study->IsMultiStdy() ? ".qvt" : ".qvm"))
            names.insert(BareName(path));
    for (const std::string &name : names) {
        const std::string path = PathInFolder(ToSlashPath(folder), name);
        if (!CStudySaver::HasSaverExtension(name) || m_ListedSavers.count(PathKey(path))
            || m_pStagedSavers->Claims(path))
            continue;
        struct stat st;
        if (fileio::FreshLstat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        CFDS file;
        file.SetFields(path.c_str(), name.c_str(), "", st.st_size > INT_MAX ? INT_MAX : static_cast<int>(st.st_size));
        CStudySaver saver;
        bool read = false;
        try {
            read = saver.ReadFromFDS(&file);
        } catch (CException *e) {
            e->Delete();
        }
        for (size_t e = 0; read && e < EntriesRead(saver.m_ImageFiles, saver.m_nImageFilesRead); ++e) {
            const auto it = byFirstFile.find(fileio::FileNameOf(ToSlashPath(saver.m_ImageFiles[e])));
            if (it == byFirstFile.end())
                continue;
            // Listed whole without a saver this time; the next scan finds that one.
            m_pStagedSavers->Withdraw(it->second);
            m_SaverlessStudies.insert(it->second);
            ReleaseClaimOf(it->second);
            byFirstFile.erase(it);
        }
    }
}

// ---- sorting and summaries

StudyInfo CPtDirBase::SortInfoOf(CPtStdy *study)
{
    StudyInfo info{};
    try {
        if (study->m_Saver)
            info = study->m_Saver->GetIndexInfo();
        else
            study->GetStdyInfo(&info);
    } catch (CException *e) {
        e->Delete();  // sorts as a study of empty fields: a sort never fails on one study
        info = StudyInfo{};
    }
    return info;
}

BOOL CPtDirBase::SortStudies(int key)
{
    if (m_pStudyList && m_pStudyList->GetSize() > 1) {
        m_nSortKey = key;
        const CStudyInfoOrder order(key);
        std::vector<std::pair<StudyInfo, CPtStdy *>> items;
        for (CPtStdy *study : *m_pStudyList)
            items.emplace_back(SortInfoOf(study), study);
        std::stable_sort(items.begin(), items.end(),
                         [&](const auto &a, const auto &b) { return order(a.first, b.first); });
        for (size_t i = 0; i < items.size(); ++i)
            m_pStudyList->SetAt(static_cast<INT_PTR>(i), items[i].second);
        m_nStudyCounter = static_cast<int>(m_pStudyList->GetSize());
    } else if (m_IndexTable.GetCount() > 1) {
        const CStudyInfoOrder order(key);
        std::vector<std::pair<StudyInfo, int>> items(static_cast<size_t>(m_IndexTable.GetCount()));
        for (int i = 0; i < m_IndexTable.GetCount(); ++i) {
            m_IndexTable.GetStudyInfoAt(i, items[static_cast<size_t>(i)].first);
            items[static_cast<size_t>(i)].second = i;
        }
        std::stable_sort(items.begin(), items.end(),
                         [&](const auto &a, const auto &b) { return order(a.first, b.first); });
        m_SortPermutation.clear();
        for (const auto &item : items)
            m_SortPermutation.push_back(item.second);
        m_nStudyCounter = m_IndexTable.GetCount();
    } else {
        m_nStudyCounter = m_pStudyList ? static_cast<int>(m_pStudyList->GetSize()) : 0;
    }
    return FALSE;
}

void CPtDirBase::GetIndexLine(int n, CString &out)
{
    out.Empty();
    if (m_pStudyList && !m_pStudyList->IsEmpty() && n >= 0 && n < m_pStudyList->GetSize()) {
        CPtStdy *study = m_pStudyList->GetAt(n);
        if (!study)
            ThrowBrondiException("CPtDirBase::GetIndexLine", __LINE__, "Invalid study.", "Sanity check");
        char line[CPtStdy::kIndexLineSize] = {};
        study->MakeIndexLine(line);
        out = line;
        return;
    }
    if (n < 0 || n >= m_IndexTable.GetCount())
        ThrowBrondiException("CPtDirBase::GetIndexLine", __LINE__, "Invalid study number.", "Sanity Check");
    StudyInfo info{};
    m_IndexTable.GetStudyInfoAt(IndexRecordAt(n), info);
    out = MakeIndexRecordLine(info);
}
