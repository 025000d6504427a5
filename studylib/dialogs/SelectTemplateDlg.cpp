/*
 * Fills a combo box with the names from its own template array and keeps the chosen name for the
 * caller.
 */
#include "SelectTemplateDlg.h"

#include "EditorDialogTemplates.h"

CSelectTemplateDlg::CSelectTemplateDlg(const CTemplateDataArray *templates, CWnd *parent) : CDialog(156, parent)
{
    RegisterEditorDialogTemplates();
    // A null array is allowed and gives an empty combo box.
    if (templates)
        m_Templates = *templates;
}

void CSelectTemplateDlg::DoDataExchange(CDataExchange *dx) { DDX_Control(dx, 1076, m_TemplateCombo); }

BOOL CSelectTemplateDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    for (const CTemplateData &templ : m_Templates)
        m_TemplateCombo.AddString(templ.m_strName);
    m_TemplateCombo.SetCurSel(0);
    return TRUE;
}

void CSelectTemplateDlg::OnOK()
{
    const int sel = m_TemplateCombo.GetCurSel();
    // With no entry selected m_strSelected keeps its value, and the dialog still closes.
    if (sel >= 0)
        m_strSelected = m_TemplateCombo.GetLBText(sel);
    CDialog::OnOK();
}
