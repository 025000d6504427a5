// The library's main road: browse the current read location level by level
// in Select A Study and open, transfer, send or hand the chosen studies to a
// user-defined program; and the fetch that turns chosen rows into the local
// saver files the host receives.  It drives a CSelector, so it is built with
// the location kinds.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "DirCapability.h"
#include "LibraryMessageBox.h"
#include "PtStdy.h"
#include "QTXInterface_Private.h"
#include "Selector.h"
#include "StudyFetchSeams.h"
#include "StudyOfSaver.h"
#include "afx_types.h"

namespace {
constexpr char kOpenWhere[] = "CQTXInterface_Private::OpenLocation";

// The study of a name in the host's list; the road ends when it cannot be made.
std::unique_ptr<CPtStdy> StudyOfListedSaver(const CString &name)
{
    std::string why;
    std::unique_ptr<CPtStdy> study = MakeStudyOfSaver(name, CString(), &why);
    if (!study) {
        CString message = CString("Unable to MakeStudy [") + name + "]";
        if (!why.empty())
            message += ("\n" + why).c_str();
        ThrowBrondiException(kOpenWhere, __LINE__, message, "Creating study object from saver");
    }
    return study;
}

// Everything OpenLocation keeps for one location.
struct COpenedLocation {
    CLocation location;
    std::shared_ptr<CSelector> selector;
    std::vector<CMatch> queries;                  // per level
    std::vector<std::vector<CMatch>> parents;     // per level: the rows its search starts from
    std::vector<std::vector<CMatch>> shown;       // per level: the rows it showed when left by Next
    int level = 0;
    bool haveCached = false;
    std::vector<CMatch> cached;

    void Open(const CLocation &which)
    {
        location = which;
        // A selector still used by a detached transfer worker lives on there.
        selector = MakeSelector(location);
        StartAtTop(LevelCount());
    }
    // After a transfer worker was left running on the selector: it is that
    // worker's alone, so the location is opened again for every later call.
    // The rows are data and the user's place is kept while the levels agree.
    void Reopen()
    {
        selector = MakeSelector(location);
        const std::size_t levels = LevelCount();
        if (levels != queries.size())
            StartAtTop(levels);
    }
    bool ValidLevel(int n) const { return n >= 0 && static_cast<std::size_t>(n) < queries.size(); }

private:
    std::size_t LevelCount() const
    {
        CDirCapability caps;
        selector->GetCapabilities(caps);
        return static_cast<std::size_t>(caps.GetNumLevels() > 0 ? caps.GetNumLevels() : 0);
    }
    void StartAtTop(std::size_t levels)
    {
        queries.assign(levels, selector->CreateMatch());
        parents.assign(levels, {});
        shown.assign(levels, {});
        level = 0;
        haveCached = false;
        cached.clear();
    }
};
}  // namespace

void CQTXInterface_Private::OpenLocation(bool allowOpen, CStringArray *files, bool *mayDelete)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CStringArray ignoredFiles;
    if (!files)
        files = &ignoredFiles;
    bool ignoredFlag = false;
    if (!mayDelete)
        mayDelete = &ignoredFlag;
    files->RemoveAll();

    const auto validRead = [this] {
        return !m_locations.empty() && m_nCurReadLocation >= 0 &&
               static_cast<std::size_t>(m_nCurReadLocation) < m_locations.size();
    };
    if (!validRead()) {
        bool openChosen = false;
        ChooseLocation(false, true, &openChosen, nullptr);
    }
    if (!validRead()) {
        LibraryMessageBox(m_pMainWnd, "A valid location must be first created/selected", "No Location Selected",
                          MB_ICONEXCLAMATION);
        return;
    }
    const CLocation current = m_locations[static_cast<std::size_t>(m_nCurReadLocation)];

    try {
        COpenedLocation opened;
        opened.Open(current);
        if (opened.location.m_nAgeDays != 0 || opened.location.m_nAgeMBytes != 0)
            opened.selector->Age(opened.location.m_nAgeDays, opened.location.m_nAgeMBytes);
        std::string profile = opened.location.GetSelProfileName();

        for (bool done = false; !done;) {
            CLocationMatchRun run;
            run.selector = opened.selector;
            run.level = opened.level;
            if (opened.ValidLevel(opened.level)) {
                run.query = opened.queries[static_cast<std::size_t>(opened.level)];
                run.parentRows = opened.parents[static_cast<std::size_t>(opened.level)];
            }
            run.haveCachedRows = opened.haveCached;
            run.cachedRows = opened.cached;
            run.canOpen = allowOpen;
            run.parent = m_pMainWnd;
            run.profile = profile;
            if (RunLocationMatchDialog(*this, run) != IDOK)
                break;
            profile = run.profile;

            switch (run.action) {
            case MATCH_PREVIOUS:
                if (!opened.ValidLevel(run.level))
                    break;
                opened.level = run.level;
                opened.cached = opened.shown[static_cast<std::size_t>(run.level)];
                opened.haveCached = true;
                break;
            case MATCH_NEXT:
                if (!opened.ValidLevel(opened.level) || !opened.ValidLevel(run.level))
                    break;
                opened.shown[static_cast<std::size_t>(opened.level)] = run.parentRows;
                opened.queries[static_cast<std::size_t>(opened.level)] = run.query;
                opened.level = run.level;
                opened.parents[static_cast<std::size_t>(run.level)] = run.results;
                opened.haveCached = false;
                opened.cached.clear();
                break;
            case MATCH_OPEN:
                TransferStudies(opened.selector, run, files, mayDelete);
                done = true;
                break;
            case MATCH_TRANSFER:
            case MATCH_SEND:
            case MATCH_USERDEF: {
                *mayDelete = false;
                // Only a complete fetch is copied, sent or handed on; the
                // target folder follows the location open now ("Location:"
                // may have switched it), flag and path alike.
                const int fetched = TransferStudies(opened.selector, run, files, mayDelete);
                if (fetched == IDOK)
                    HandOnFetched(run, opened.location.m_bUseDestPath ? CString(opened.location.GetDestPath().c_str())
                                                                      : m_userConfig.m_strImageDir,
                                  *files);
                files->RemoveAll();
                if (fetched == kStudyTransferLeftRunning)
                    opened.Reopen();
                break;
            }
            case MATCH_LOCATION:
                if (!validRead())
                    break;
                opened.Open(m_locations[static_cast<std::size_t>(m_nCurReadLocation)]);
                break;
            default:
                break;
            }
        }
    } catch (CBrondiException *e) {
        files->RemoveAll();
        ShowErrorDlg("Error opening location:", e);
        e->Delete();
    } catch (CException *e) {
        files->RemoveAll();
        ShowErrorDlg("Error opening location:", e);
        e->Delete();
    } catch (...) {
        files->RemoveAll();
        ShowErrorDlg("Error opening location:\nUnknown Problem", "No Further Information Available");
    }
}

void CQTXInterface_Private::HandOnFetched(const CLocationMatchRun &run, const CString &targetFolder,
                                          const CStringArray &files)
{
    if (run.action == MATCH_TRANSFER) {
        for (INT_PTR i = 0; i < files.GetSize(); ++i)
            StudyOfListedSaver(files[i])->CopyStudyUnique(targetFolder);
        return;
    }
    // Send and the user-defined program work on duplicates of the studies.
    CStudyList studies;
    try {
        for (INT_PTR i = 0; i < files.GetSize(); ++i)
            studies.Add(StudyOfListedSaver(files[i])->DuplicateMe());
        if (run.action == MATCH_SEND) {
            SendStudies(studies);
        } else if (run.userButton) {
            CUserDefButtonData button = *run.userButton;
            RunUserDefProgStudies(button, studies);
        }
    } catch (...) {
        for (INT_PTR i = 0; i < studies.GetSize(); ++i)
            delete studies[i];
        throw;
    }
    for (INT_PTR i = 0; i < studies.GetSize(); ++i)
        delete studies[i];
}

int CQTXInterface_Private::TransferStudies(const std::shared_ptr<CSelector> &selector, CLocationMatchRun &run,
                                           CStringArray *files, bool *mayDelete)
{
    std::vector<CMatch> rows = run.results;
    const std::vector<CMatch> before = rows;
    const int result = RunStudyTransferDialog(*this, selector, rows, m_strTmpDir.str(), true, m_pMainWnd);
    // Nothing arrived, and the selector is the running worker's: not even
    // asked whether its files may be deleted.
    if (result == kStudyTransferLeftRunning)
        return result;

    // After a failure or a Cancel only the rows whose references the fetch
    // replaced arrived; the others keep their place without references (the
    // location's own references are no files of the host's).
    std::vector<CMatch> arrived;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        bool changed = true;
        if (result != IDOK) {
            changed = i >= before.size() || rows[i].GetNumStdys() != before[i].GetNumStdys();
            for (int s = 0; !changed && s < rows[i].GetNumStdys(); ++s)
                changed = rows[i].GetStdyAt(s) != before[i].GetStdyAt(s);
        }
        arrived.push_back(changed ? rows[i] : CMatch());
    }
    arrived.resize(std::max(arrived.size(), before.size()));  // a plan counts on one row per chosen row

    if (run.multiStudies) {
        std::vector<std::string> names;
        if (run.multiStudies(*this, arrived, names))
            for (const std::string &name : names)
                files->Add(CString(name.c_str()));
    } else {
        for (const CMatch &row : arrived)
            for (int s = 0; s < row.GetNumStdys(); ++s)
                files->Add(CString(row.GetStdyAt(s).c_str()));
    }
    if (mayDelete)
        *mayDelete = selector->CanDeleteOpened();
    return result;
}

std::shared_ptr<CSelector> MakeSelectorOfKind(const CLocation &location)
{
    return std::make_shared<CSelector>(location, false);
}
