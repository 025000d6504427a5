// Deleting, moving and archiving a study given by its saver file, after the
// host was asked to let go of it.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "PtStdy.h"
#include "QTXInterface_Private.h"
#include "StagedStudyFiles.h"
#include "StudyOfSaver.h"
#include "StudySaver.h"
#include "Wnd.h"
#include "win_messages.h"

namespace {
// The study of a saver file, owning its saver; the library's exception names
// the operation when it cannot be made.
std::unique_ptr<CPtStdy> StudyOfSaver(const CString &saverPath, const CString &folder, const char *where)
{
    std::string why;
    std::unique_ptr<CPtStdy> study = MakeStudyOfSaver(saverPath, folder, &why);
    if (!study)
        ThrowBrondiException(where, __LINE__, UnableToMakeStudy(saverPath, why), "Creating study object from saver");
    return study;
}

// The host window's message handle.  Only this plain member of the window
// object is read: the library links none of the window classes, so the
// dynamic-type check (which needs their type information) is left out here.
__attribute__((no_sanitize("vptr"))) win::HWND HostWindowHandle(const CWnd *host)
{
    return host ? host->m_hWnd : 0;
}

// Moves the study; a move that failed because a file could not leave its
// folder says which file and why.
int MoveSayingWhy(CPtStdy &study, const CString &folder, const char *where)
{
    ForgetMoveFailure();
    const int result = study.MoveStudy(folder);
    if (result != 0 && !LastMoveFailure().empty())
        ThrowBrondiExceptionStr(where, __LINE__, "Not every file of the study could be handled. " + LastMoveFailure(),
                                "File");
    return result;
}

}  // namespace

std::unique_ptr<CPtStdy> MakeStudyOfSaver(const CString &saverPath, const CString &folder, std::string *why)
{
    auto *saver = new CStudySaver;
    CPtStdy *study = nullptr;
    try {
        study = saver->MakeStudy(saverPath, folder);
    } catch (...) {
        delete saver;
        throw;
    }
    if (!study) {
        if (why)
            *why = saver->WhyNotMade();
        delete saver;
    }
    return std::unique_ptr<CPtStdy>(study);
}

CString UnableToMakeStudy(const CString &saverPath, const std::string &why)
{
    CString message;
    message.Format("Unable to MakeStudy [%.40s]", saverPath.GetString());
    if (!why.empty())
        message += ("\n" + why).c_str();
    return message;
}

void CQTXInterface_Private::RequestHostClose()
{
    // The window message that asks a window to close.
    constexpr uint32_t kCloseMessage = 0x0010;
    if (const win::HWND host = HostWindowHandle(m_pMainWnd))
        win::PostMessage(host, kCloseMessage, 0, 0);
}

void CQTXInterface_Private::CloseDocumentIfOpen(CString saverPath)
{
    const win::HWND host = HostWindowHandle(m_pMainWnd);
    if (!host)
        return;
    // The host reads the path while it handles the message; the copy stays
    // alive until it has, even when the wait ends first.
    auto path = std::make_shared<std::string>(saverPath.str());
    intptr_t ignored = 0;
    win::SendMessageTimeout(host, UWM_CLOSEIFOPEN, 0, reinterpret_cast<intptr_t>(path->c_str()),
                            m_nCloseIfOpenWaitMs, &ignored, path);
}

int CQTXInterface_Private::ChangeStudy(const CString &closePath, const std::function<CPtStdy &()> &study,
                                       const char *leadIn, const std::function<int(CPtStdy &)> &change,
                                       const char *where)
{
    try {
        CloseDocumentIfOpen(closePath);
        if (change(study()) != 0)
            ThrowBrondiException(where, __LINE__, "Not every file of the study could be handled.", "File");
        return 0;
    } catch (CBrondiException *e) {
        ShowErrorDlg(leadIn, e);
        e->Delete();
    } catch (CException *e) {
        ShowErrorDlg(leadIn, e);
        e->Delete();
    } catch (...) {
        ShowErrorDlg(CString(leadIn) + "\nUnknown Problem", "No Further Information Available");
    }
    return 1;
}

int CQTXInterface_Private::ChangeDocument(const CString &saverPath, const char *where, const char *leadIn,
                                          const std::function<int(CPtStdy &)> &change)
{
    std::unique_ptr<CPtStdy> made;
    const auto study = [&]() -> CPtStdy & {
        made = StudyOfSaver(saverPath, m_userConfig.m_strImageDir, where);
        return *made;
    };
    return ChangeStudy(saverPath, study, leadIn, change, where);
}

int CQTXInterface_Private::DeleteDocument(CString saverPath)
{
    return ChangeDocument(saverPath, "CQTXInterface_Private::DeleteDocument", "Error Deleting Study:",
                          [](CPtStdy &study) { return study.DelStudy(); });
}

int CQTXInterface_Private::MoveDocument(CString saverPath, CString targetFolder)
{
    return ChangeDocument(saverPath, "CQTXInterface_Private::MoveDocument", "Error Moving Study:",
                          [&](CPtStdy &study) {
                              return MoveSayingWhy(study, targetFolder, "CQTXInterface_Private::MoveDocument");
                          });
}

int CQTXInterface_Private::ArchiveDocument(CString saverPath)
{
    return MoveDocument(saverPath, m_userConfig.m_strArchiveDir);
}

namespace {
// The companion files (a header's data file) of a study listed from its own
// files: a saver would have listed them, here its format may not take them
// along.
std::vector<std::string> CompanionsOf(CPtStdy &study)
{
    const std::vector<std::string> listed = study.GetFilenameList();
    std::vector<std::string> companions;
    for (const std::string &path : study.GetCopyList())
        if (std::find(listed.begin(), listed.end(), path) == listed.end())
            companions.push_back(path);
    return companions;
}
}  // namespace

// A study without a saver is known to the host by its first file.
int CQTXInterface_Private::DeleteStudyWithoutSaver(CPtStdy &study)
{
    return ChangeStudy(study.m_Path, [&]() -> CPtStdy & { return study; }, "Error Deleting Study:",
                       [](CPtStdy &s) {
                           const std::vector<std::string> companions = CompanionsOf(s);
                           int result = s.DelStudy();
                           for (const std::string &path : companions)
                               if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                                   result = 1;
                           return result;
                       },
                       "CQTXInterface_Private::DeleteDocument");
}

int CQTXInterface_Private::ArchiveStudyWithoutSaver(CPtStdy &study)
{
    const CString folder = m_userConfig.m_strArchiveDir;
    // The move takes the companion files along, all or nothing: a study
    // that cannot be archived whole stays whole where it was.
    return ChangeStudy(study.m_Path, [&]() -> CPtStdy & { return study; }, "Error Moving Study:",
                       [&](CPtStdy &s) { return MoveSayingWhy(s, folder, "CQTXInterface_Private::MoveDocument"); },
                       "CQTXInterface_Private::MoveDocument");
}
