/*
 * Edits a copy of a query row, so the caller's query stays untouched on Cancel. The constructor
 * collects the field numbers of the chosen level into m_FieldNums, and list row i stands for
 * m_FieldNums[i]; refreshing, editing and clearing all depend on that order. Every change goes to
 * m_Query first, and the list is then rebuilt from it.
 */
#include "FilterDlg.h"

#include "EditorDialogTemplates.h"
#include "ListSelection.h"
#include "TextDlg.h"

CFilterDlg::CFilterDlg(const CMatch *query, const CDirCapability *capability, int level, CWnd *parent)
    : CDialog(160, parent)
{
    RegisterEditorDialogTemplates();
    if (query)
        m_Query = *query;
    if (capability)
        m_Capability = *capability;
    // The level is taken from the member copy, which keeps its default state when capability is
    // null.
    m_LevelCap = m_Capability.GetLevelCap(level);
    for (int n = 0; n < m_LevelCap.GetNumQuickSearchFields(); ++n)
        m_FieldNums.push_back(m_LevelCap.GetQuickSearchFNum(n));
    MapCommand(1184, [this] { OnClear(); });
}

void CFilterDlg::DoDataExchange(CDataExchange *dx) { DDX_Control(dx, 1181, m_FieldList); }

BOOL CFilterDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_FieldList.DeleteAllItems();
    const int width = m_FieldList.GetClientRect().Width();
    m_FieldList.InsertColumn(0, "Field", LVCFMT_LEFT, width / 2);
    m_FieldList.InsertColumn(1, "Value", LVCFMT_LEFT, width / 2);
    AddReportStyles(m_FieldList);
    RefreshList();
    return TRUE;
}

void CFilterDlg::RefreshList()
{
    m_FieldList.DeleteAllItems();
    for (size_t i = 0; i < m_FieldNums.size(); ++i) {
        const int n = m_FieldNums[i];
        const int at = m_FieldList.InsertItem(static_cast<int>(i), m_Capability.GetField(n).GetName().c_str());
        const CMatchValue value = m_Query.GetField(n);
        if (value.IsSet())
            m_FieldList.SetItemText(at, 1, value.GetText().c_str());
    }
}

void CFilterDlg::OnEditValue()
{
    for (int row = FirstSelectedRow(m_FieldList); row >= 0; row = m_FieldList.GetNextItem(row, LVNI_SELECTED)) {
        if (row >= static_cast<int>(m_FieldNums.size()))
            break;
        const int n = m_FieldNums[static_cast<size_t>(row)];
        CMatchValue value = m_Query.GetField(n);
        const std::string name = m_Capability.GetField(n).GetName();
        // Fields of other types are shown in the list but not edited here.
        if (value.GetType() != FIELD_TYPE_STRING)
            continue;
        CTextDlg text(value.GetText().c_str(), name.c_str(), nullptr);
        if (text.DoModal() == IDOK) {
            value.SetFromText(text.m_strText.GetString());
            m_Query.SetField(n, value);
        }
    }
    // Rebuilding deletes all rows and with them the selection, so it has to wait until the loop
    // has walked the selected rows.
    RefreshList();
}

void CFilterDlg::OnClear()
{
    m_Query.Clear();
    RefreshList();
}

BOOL CFilterDlg::OnNotify(int id, const NMLISTVIEW &notice)
{
    if (id == 1181 && notice.code == NM_DBLCLK) {
        OnEditValue();
        return TRUE;
    }
    return CDialog::OnNotify(id, notice);
}
