/*
 * Moves a use flag, a value and a field name between three members and the controls of dialog
 * 1003.
 */
#include "SelectionProfileRuleEntryEditDlg.h"

#include "EditorDialogTemplates.h"

CSelectionProfileRuleEntryEditDlg::CSelectionProfileRuleEntryEditDlg(CWnd *parent) : CQTXDlg(1003, parent)
{
    RegisterEditorDialogTemplates();
}

void CSelectionProfileRuleEntryEditDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Check(dx, 1033, m_bUse);
    DDX_Text(dx, 1034, m_strValue);
    DDX_Text(dx, 1035, m_strFieldName);
}
