/*
 * Exchanges one string with control 1183 of dialog template 161; the constructor registers the
 * library's templates and turns null arguments into empty strings.
 */
#include "TextDlg.h"

#include "DialogTemplates.h"

CTextDlg::CTextDlg(const char *text, const char *caption, CWnd *parent)
    : CDialog(161, parent), m_strText(text ? text : ""), m_strCaption(caption ? caption : "")
{
    RegisterLibraryDialogTemplates();
}

BOOL CTextDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetWindowText(m_strCaption);
    return TRUE;
}

void CTextDlg::DoDataExchange(CDataExchange *dx) { DDX_Text(dx, 1183, m_strText); }
