/*
 * Gives newly listed studies their savers a set at a time. Add attaches a saver whose text goes
 * into a work file, calling back through CStudySaver::StageNewFile into Claims, TokenOf and Stage.
 * Publish then puts the whole set in place or undoes each entry, while Withdraw undoes a single
 * one. Until Publish succeeds, a saver's file name is only the path it is going to take.
 */
#include "StagedSavers.h"

#include <algorithm>

#include <unistd.h>

#include "BrondiException.h"
#include "FileSteps.h"
#include "PathUtils.h"
#include "PublishWritten.h"
#include "ScanWrittenSavers.h"
#include "PtStdy.h"
#include "StudySaver.h"

// A size of 0 becomes 1: otherwise Full() would hold for an empty set (0 >= 0).
CStagedSavers::CStagedSavers(std::size_t setSize)
    : m_setSize(std::max<std::size_t>(1, setSize)), m_set(std::make_unique<fileio::StagedFiles>())
{
}

CStagedSavers::~CStagedSavers() = default;

void CStagedSavers::Add(CPtStdy *study, const std::string &saverFolder, const std::string &token)
{
    m_adding = study;
    m_token = token;
    // Runs on a throw as well, so that TokenOf does not go on matching this study, and handing out
    // its token, once Add is over.
    struct Done {
        CStagedSavers *set;
        ~Done() { set->m_adding = nullptr; }
    } done{this};
    // As CPtStdy::MakeSaver makes a first saver, the file staged.
    study->GetStdyInfo(nullptr);
    CStudySaver::RequireCarriedNames(study, saverFolder, "CPtStdy::MakeSaver");
    const CString saverDirBefore = study->m_SaverDir;
    study->m_SaverDir = saverFolder.substr(0, 511).c_str();
    auto *saver = new CStudySaver;
    CStudySaver::StageFirstFile(study, saver, saverDirBefore, *this);
    // Reached only when staging did not throw, so each entry has a staged file and the folder
    // value needed to undo it.
    m_entries.push_back({study, saver, saverDirBefore});
    m_folder = saverFolder;
}

int CStagedSavers::Stage(const std::string &text, const std::string &path)
{
    std::string work;
    const int fd = m_set->CreateWorkFile(path, 0644, &work);
    if (fd < 0)
        return errno;
    int err = fileio::WriteAll(fd, text.data(), text.size());
    if (!err)
        fileio::StartWriteback(fd);  // synced with the rest of the set at Publish
    // A failing close counts as a failed write, but an earlier error is the one reported.
    if (::close(fd) != 0 && !err)
        err = errno;
    // A saver not written whole drops out of the set alone.
    if (err)
        m_set->Discard(work);
    return err;
}

void CStagedSavers::Withdraw(CPtStdy *study)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->study != study)
            continue;
        // The work file is looked up by the saver's final path, so this comes before the saver is
        // deleted.
        const std::string work = m_set->WorkFileFor(it->saver->GetFileName().str());
        if (!work.empty())
            m_set->Discard(work);
        if (study->m_Saver == it->saver)
            study->m_Saver = nullptr;
        it->saver->DetachStudy();
        delete it->saver;
        study->m_SaverDir = it->saverDirBefore;
        m_entries.erase(it);
        // The erase has made the iterator invalid, so the loop must not go on.
        return;
    }
}

std::vector<std::pair<CPtStdy *, std::string>> CStagedSavers::Staged() const
{
    std::vector<std::pair<CPtStdy *, std::string>> staged;
    for (const Entry &entry : m_entries)
        staged.emplace_back(entry.study, entry.saver->GetFileName().str());
    return staged;
}

std::vector<CStagedSavers::Unsaved> CStagedSavers::Publish()
{
    std::vector<Unsaved> unsaved;
    const int err = m_set->Publish();
    if (err) {
        const std::string reason = "Cannot write the new savers in " + m_folder + ": " + GetWindowsErrorText(err).str();
        for (const Entry &entry : m_entries) {
            // The study gives the saver up (deleting it would delete the study).
            if (entry.study->m_Saver == entry.saver)
                entry.study->m_Saver = nullptr;
            entry.saver->DetachStudy();
            delete entry.saver;
            entry.study->m_SaverDir = entry.saverDirBefore;
            unsaved.push_back({entry.study, reason});
        }
    }
    // The final paths are read here because the set that holds them is replaced below.
    if (!err)
        for (const std::string &path : m_set->FinalPaths())
            NoteScanWrittenSaver(path);
    m_entries.clear();
    // A fresh set follows failure as well as success, so the next Add never joins files already
    // dealt with.
    m_set = std::make_unique<fileio::StagedFiles>();
    return unsaved;
}

void CStudySaver::StageFirstFile(CPtStdy *study, CStudySaver *saver, const CString &saverDirBefore,
                                 CStagedSavers &set)
{
    FirstFile(study, saver, saverDirBefore, [&] { saver->StageNewFile(study, set); });
}

void CStudySaver::StageNewFile(CPtStdy *study, CStagedSavers &set)
{
    const char *where = "CStudySaver::NewFile";
    if (!study)
        ThrowBrondiException(where, __LINE__, "Invalid study object passed.", "Sanity Check");
    SetStudy(study);
    m_bRead = false;
    // Names claimed by the set count as taken: their files are not in the folder yet, so a look at
    // the disk alone could give two studies one path.
    const std::string path =
        NewFilePath(study, [&set](const std::string &candidate) { return set.Claims(candidate); }, set.TokenOf(study));
    m_strFileName = path.c_str();
    m_bFullPath = m_pStudy->GetFDSList() && DecideFullPath(false);
    std::string text;
    if (!StudyDescText(&text))
        ThrowBrondiException(where, __LINE__, "A new saver cannot be read-only.", "Sanity check");
    if (const int err = set.Stage(text, path))
        ThrowBrondiExceptionStr(where, __LINE__, "Cannot write [" + path + "]: " + GetWindowsErrorText(err).str(),
                                "File error");
    // What the file will say, read from the text: the saver is as one read
    // back from its file.
    FreeValues();
    m_buffer.assign(text.begin(), text.end());
    // Digesting starts at the beginning of the new buffer, whatever position was left before.
    m_nPos = 0;
    DigestBuffer();
}
