/*
 * Opens the library's modal dialogs for its callers and turns their outcome into return values and
 * written-back arguments. Each operation goes through Prepare, which installs the message box
 * routine and sees to a Qt application, since widgets cannot exist without one. When a dialog is
 * not confirmed, the caller's arguments stay as they were. The ShowErrorDlg overloads that take an
 * exception get their texts from ErrorTexts and end in the overload that takes plain text.
 */
#include "DialogOperations.h"

#include <mutex>

#include "AboutDlg.h"
#include "DirDialog.h"
#include "ErrorDlg.h"
#include "LibraryMessageBox.h"
#include "PatSelDlg.h"
#include "SelectDimDlg.h"
#include "TextDlg.h"
#include "UiMessageBox.h"
#include "UiThread.h"

void InstallDialogMessageBox()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The handler looks for a Qt application at each message, not at installation, so it may
        // be installed before the application exists and switches to the Qt box by itself later.
        SetLibraryMessageBoxHandler([](CWnd *owner, const char *text, const char *caption, UINT type) {
            return HasUiApplication() ? ShowQtMessageBox(owner, text, caption, type)
                                      : LibraryMessageBoxWithoutScreen(text, caption, type);
        });
        SetUiMessageBoxRoutine(LibraryMessageBox);
    });
}

static void Prepare()
{
    InstallDialogMessageBox();
    EnsureUiApplication();
}

void ShowErrorDlg(CQTXInterface_Private &owner, const char *message, const char *details)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Prepare();
    CErrorDlg dialog(GetProductText(6), message ? message : "", details ? details : "", owner.m_pMainWnd);
    dialog.DoModal();
}

void ShowErrorDlg(CQTXInterface_Private &owner, const char *leadIn, CBrondiException *e)
{
    CString message, details;
    ErrorTexts(leadIn, e, message, details);
    ShowErrorDlg(owner, message, details);
}

void ShowErrorDlg(CQTXInterface_Private &owner, const char *leadIn, CException *e)
{
    // The overload is picked by the pointer's static type, so a CBrondiException held as a
    // CException arrives here and is sent on to its own overload.
    if (auto *brondi = dynamic_cast<CBrondiException *>(e))
        return ShowErrorDlg(owner, leadIn, brondi);
    CString message, details;
    ErrorTexts(leadIn, e, message, details);
    ShowErrorDlg(owner, message, details);
}

int SelectDim(unsigned *first, unsigned *second, int *autoRows)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Prepare();
    CSelectDimDlg dialog(nullptr);
    // A null argument starts its field at 0 and is skipped when the values are written back.
    dialog.m_nFirst = first ? static_cast<int>(*first) : 0;
    dialog.m_nSecond = second ? static_cast<int>(*second) : 0;
    dialog.m_bAutoRows = autoRows ? *autoRows : 0;
    if (dialog.DoModal() != IDOK)
        return 0;
    if (first)
        *first = static_cast<unsigned>(dialog.m_nFirst);
    if (second)
        *second = static_cast<unsigned>(dialog.m_nSecond);
    if (autoRows)
        *autoRows = dialog.m_bAutoRows;
    return 1;
}

CString SelectDir(const CString &start, CWnd *parent, CWnd *hostWnd)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Prepare();
    CDirDialog dialog("Select A Directory", start, parent ? parent : hostWnd);
    if (dialog.DoModal() != IDOK)
        return start;
    CString folder = dialog.GetFolder();
    // The slash is added only when missing: "/data/studies" becomes "/data/studies/", while "/"
    // stays as it is.
    if (std::string(folder.GetString()).back() != '/')
        folder += "/";
    return folder;
}

int SelectStudies(CQTXInterface_Private &owner, std::vector<CPtStdy *> &studies, bool offerSend,
                  bool offerUserButtons, const std::string &openCaption, CWnd *hostWnd)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Prepare();
    CPatSelDlg dialog(&owner, offerSend, offerUserButtons, owner.m_userDefButtons, openCaption.c_str(), hostWnd);
    if (dialog.DoModal() != IDOK)
        return 0;
    // Replaces whatever the caller's vector held; pointers already in it are overwritten, not
    // deleted.
    studies = dialog.m_Studies;
    dialog.m_Studies.clear();  // the caller owns them now
    return 1;
}

CString GetTargetPath95(const CString &, CWnd *hostWnd)
{
    // The start text never influenced the folder browser.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Prepare();
    CDirDialog dialog("Select Target Directory", CString(), hostWnd);
    return dialog.DoModal() == IDOK ? dialog.GetFolder() : CString();
}

int RunTextDialog(CString &text, const char *caption, CWnd *parent)
{
    Prepare();
    CTextDlg dialog(text, caption, parent);
    int result = static_cast<int>(dialog.DoModal());
    if (result == IDOK)
        text = dialog.m_strText;
    return result;
}

void ShowAboutBox(CQTXInterface_Private &owner, const CDIB *logo)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    Prepare();
    // The host window is passed twice: as the dialog's parent and as the window to close when the
    // user goes to download a newer version.
    CAboutDlg dialog(GetProductText(6), logo, owner.m_pMainWnd, owner.m_pMainWnd);
    dialog.DoModal();
}
