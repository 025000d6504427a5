/*
 * Edits one rule as a list of the level's fields, each with a match text and a flag for its use.
 * SetRule has to run before the dialog opens; OnInitDialog turns the level and the rule into
 * m_Rows, the edit handlers change m_Rows only, and OnOK builds the entries of m_Rule from the
 * rows in use. m_ShownRows maps list items to m_Rows because hidden fields can be left out of the
 * list. Callers read m_Rule after IDOK.
 */
#include "SelectionProfileRuleEditDlg.h"

#include "EditorDialogTemplates.h"
#include "LibraryMessageBox.h"
#include "ListSelection.h"
#include "Match.h"
#include "SelectionProfileRuleEntryEditDlg.h"
#include "TextRoutines.h"

CSelectionProfileRuleEditDlg::CSelectionProfileRuleEditDlg(CWnd *parent) : CQTXDlg(1001, parent)
{
    RegisterEditorDialogTemplates();
    MapCommand(1027, [this] { OnShowHidden(); });
    MapCommand(1120, [this] { OnEditField(); });
    MapCommand(1121, [this] { OnToggleUse(); });
}

void CSelectionProfileRuleEditDlg::SetRule(const CSelectionProfile &profile, bool terminal, int level,
                                           const CMatch *row, const CSelectionRule &rule)
{
    m_Profile.m_strName = profile.m_strName;
    m_Profile.m_strTemplateName = profile.m_strTemplateName;
    m_Profile.m_Levels = profile.m_Levels;
    m_Profile.m_strFilePath = profile.m_strFilePath;
    m_Profile.m_Template = profile.m_Template;
    m_bTerminal = terminal;
    m_nLevel = level;
    // Only the pointer is kept, so the row must live until the dialog has been initialized. Null
    // means there is no study row, and the match texts come from the rule.
    m_pRow = row;
    m_Rule.m_strStudyId = rule.m_strStudyId;
    m_Rule.m_Entries = rule.m_Entries;
}

void CSelectionProfileRuleEditDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Control(dx, 1100, m_SeriesCombo);
    DDX_Check(dx, 1027, m_bShowHidden);
    DDX_Control(dx, 1024, m_FieldList);
    DDX_Control(dx, 1037, m_SeriesLabel);
    // The selected entry's text; with none the member keeps its value.
    if (dx->m_bSaveAndValidate) {
        const int sel = m_SeriesCombo.GetCurSel();
        if (sel >= 0)
            m_strSeries = m_SeriesCombo.GetLBText(sel);
    } else {
        // A name the combo does not contain leaves its selection as it is.
        const int found = m_SeriesCombo.FindStringExact(-1, m_strSeries);
        if (found >= 0)
            m_SeriesCombo.SetCurSel(found);
    }
}

BOOL CSelectionProfileRuleEditDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    const int third = m_FieldList.GetClientRect().Width() / 3;
    m_FieldList.InsertColumn(0, "Field Name", LVCFMT_LEFT, third);
    m_FieldList.InsertColumn(1, "Value", LVCFMT_LEFT, third);
    m_FieldList.InsertColumn(2, "Use", LVCFMT_LEFT, third);
    AddReportStyles(m_FieldList);

    if (m_bTerminal) {
        m_SeriesCombo.ResetContent();
        for (const CTemplateSeries &series : m_Profile.m_Template.m_Series)
            m_SeriesCombo.AddString(series.m_strName);
        // A new rule, or one naming a series the template does not have, falls back to the first
        // series. A template without series leaves found at -1 and nothing selected.
        int found = m_SeriesCombo.FindStringExact(-1, m_Rule.m_strStudyId.c_str());
        if (found < 0 && m_SeriesCombo.GetCount() > 0)
            found = 0;
        m_SeriesCombo.SetCurSel(found);
        if (found >= 0)
            m_strSeries = m_SeriesCombo.GetLBText(found);
    } else {
        // Study rules name no series, so the combo is hidden and OnOK leaves m_strStudyId as
        // SetRule set it.
        m_SeriesCombo.ShowWindow(SW_HIDE);
        m_SeriesLabel.ShowWindow(SW_HIDE);
    }

    m_Rows.clear();
    if (m_nLevel >= 0 && m_nLevel < static_cast<int>(m_Profile.m_Levels.size())) {
        for (const CSelectionCapEntry &cap : m_Profile.m_Levels[static_cast<size_t>(m_nLevel)].m_CapEntries) {
            CRuleEditRow row;
            row.m_nField = cap.m_nField;
            row.m_bVisible = cap.m_bVisible;
            row.m_strName = cap.m_strName;
            // Whether a field is in use comes from the rule, but its text comes from the study row
            // when there is one. A rule asking for CT, opened on a row with MR, shows MR, and OK
            // stores MR.
            const int p = m_Rule.FindEntry(cap.m_nField);
            if (m_pRow)
                row.m_strMatch = m_pRow->GetField(cap.m_nField).GetText();  // a missing field throws
            else if (p != -1)
                row.m_strMatch = m_Rule.m_Entries[static_cast<size_t>(p)].m_strMatch;
            row.m_bUsed = p != -1;
            m_Rows.push_back(row);
        }
    }
    FillList();
    return TRUE;
}

void CSelectionProfileRuleEditDlg::FillList()
{
    m_FieldList.DeleteAllItems();
    m_ShownRows.clear();
    // Hidden fields stay in m_Rows and still count if in use. With three rows of which row 1 is
    // hidden, m_ShownRows is 0, 2, and list item 1 means m_Rows[2].
    for (size_t i = 0; i < m_Rows.size(); ++i)
        if (m_Rows[i].m_bVisible || m_bShowHidden)
            m_ShownRows.push_back(static_cast<int>(i));
    for (size_t item = 0; item < m_ShownRows.size(); ++item) {
        const CRuleEditRow &row = m_Rows[static_cast<size_t>(m_ShownRows[item])];
        const int at = m_FieldList.InsertItem(static_cast<int>(item), row.m_strName.c_str());
        m_FieldList.SetItemText(at, 1, row.m_strMatch.c_str());
        m_FieldList.SetItemText(at, 2, row.m_bUsed ? "*" : "");
    }
    m_FieldList.FitColumns();
}

void CSelectionProfileRuleEditDlg::SelectShownRow(int item) { SelectRow(m_FieldList, item); }

void CSelectionProfileRuleEditDlg::OnShowHidden()
{
    // Brings the check box state into m_bShowHidden, which FillList reads.
    UpdateData(TRUE);
    FillList();
}

void CSelectionProfileRuleEditDlg::OnEditField()
{
    const int item = FirstSelectedRow(m_FieldList);
    if (item < 0 || item >= static_cast<int>(m_ShownRows.size()))
        return;
    CRuleEditRow &row = m_Rows[static_cast<size_t>(m_ShownRows[static_cast<size_t>(item)])];
    CSelectionProfileRuleEntryEditDlg entry(nullptr);
    entry.m_strFieldName = row.m_strName.c_str();
    entry.m_strValue = row.m_strMatch.c_str();
    entry.m_bUse = row.m_bUsed ? 1 : 0;
    if (entry.DoModal() == IDOK) {
        // A changed name shows up only in this list and in the warnings; OnOK stores the entry by
        // its field number.
        row.m_strName = entry.m_strFieldName.str();
        row.m_strMatch = entry.m_strValue.str();
        row.m_bUsed = entry.m_bUse != 0;
    }
    FillList();
    SelectShownRow(item);
}

void CSelectionProfileRuleEditDlg::OnToggleUse()
{
    std::vector<int> items;
    m_FieldList.GetSelectedIndexes(items);
    std::vector<int> rows;
    for (int item : items)
        if (item >= 0 && item < static_cast<int>(m_ShownRows.size()))
            rows.push_back(m_ShownRows[static_cast<size_t>(item)]);
    if (rows.empty())
        return;
    // The first selected field decides the new state of all of them.
    const bool used = !m_Rows[static_cast<size_t>(rows.front())].m_bUsed;
    // If the first of three selected fields is in use and the second is not, all three end up
    // unused.
    for (int row : rows)
        m_Rows[static_cast<size_t>(row)].m_bUsed = used;
    FillList();
    // FillList has rebuilt the items, so the selection is set again, on the first toggled item
    // only.
    SelectShownRow(items.front());
}

BOOL CSelectionProfileRuleEditDlg::OnNotify(int id, const NMLISTVIEW &notice)
{
    // A double click toggles the use of the field; changing its text takes the edit button.
    if (id == 1024 && notice.code == NM_DBLCLK) {
        OnToggleUse();
        return TRUE;
    }
    return CQTXDlg::OnNotify(id, notice);
}

void CSelectionProfileRuleEditDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    if (m_bTerminal)
        m_Rule.m_strStudyId = m_strSeries.str();
    // The entries are built anew in the order of the level's fields, hidden ones in use included.
    // An entry for a field the level does not list is dropped.
    m_Rule.m_Entries.clear();
    std::string warnings;
    auto warn = [&](const std::string &line) {
        if (!warnings.empty())
            warnings += "\n";
        warnings += line;
    };
    for (const CRuleEditRow &row : m_Rows) {
        if (!row.m_bUsed)
            continue;
        m_Rule.AddEntry(row.m_nField, row.m_strMatch);
        if (row.m_strMatch.empty()) {
            CString text;
            text.Format("Field '%s' has no match text - this rule will only match if the field is blank.",
                        row.m_strName.c_str());
            warn(text.str());
        }
    }
    // Accepting this has an effect in the profile editor: CSelectionProfileEditDlg::EditRule
    // erases a rule that comes back without entries.
    if (m_Rule.m_Entries.empty())
        warn("The rule has no fields in use, either press 'Cancel' and select some fields, or OK to delete this "
             "rule");
    // All warnings appear in one box. Declining keeps the dialog open, and the next OK clears the
    // entries and builds them from m_Rows again.
    if (!warnings.empty() &&
        LibraryMessageBox(this, AddCarriageReturns(warnings.c_str()), "Profile Rule Warning", MB_OKCANCEL) != IDOK)
        return;
    CQTXDlg::OnOK();
}
