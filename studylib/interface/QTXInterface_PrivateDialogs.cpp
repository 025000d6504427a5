// The interface's dialog operations: they run the dialogs the dialog library
// installed, owned by the host window.
#include "ErrorTexts.h"
#include "HostDialogSeams.h"
#include "QTXInterface_Private.h"

void CQTXInterface_Private::ShowErrorDlg(const char *leadIn, CBrondiException *e)
{
    CString message, details;
    ErrorTexts(leadIn, e, message, details);
    ShowErrorDlg(message, details);
}

void CQTXInterface_Private::ShowErrorDlg(const char *leadIn, CException *e)
{
    // A library exception caught as a class-library one keeps its levels.
    if (auto *brondi = dynamic_cast<CBrondiException *>(e))
        return ShowErrorDlg(leadIn, brondi);
    CString message, details;
    ErrorTexts(leadIn, e, message, details);
    ShowErrorDlg(message, details);
}

void CQTXInterface_Private::ShowAboutBox(CDIB *logo)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    RunAboutBoxDialog(*this, logo);
}

int CQTXInterface_Private::SelectDim(unsigned *first, unsigned *second, int *autoRows)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return RunSelectDimDialog(first, second, autoRows);
}

CString CQTXInterface_Private::SelectDir(CString start, CWnd *parent)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return RunSelectDirDialog(start, parent, m_pMainWnd);
}

CString CQTXInterface_Private::GetTargetPath95(CString start)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return RunTargetPathDialog(start, m_pMainWnd);
}
