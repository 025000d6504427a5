/*
 * Edits a copy of a selection profile: for the level chosen in the combo, the study list shows
 * m_NonTermRules and the series list m_TermRules. The button commands change those vectors
 * directly and then call FillRuleLists, which keeps list row n and rule n the same, so a selected
 * row serves as the index of its rule. Single rules are edited in CSelectionProfileRuleEditDlg.
 * The typed name waits in m_strProfileName until OnOK moves it into the profile and validates the
 * whole.
 */
#include "SelectionProfileEditDlg.h"

#include <utility>

#include "EditorDialogTemplates.h"
#include "GuardedModal.h"
#include "LibraryMessageBox.h"
#include "ListSelection.h"
#include "QTXInterface_Private.h"
#include "SelectionProfileRuleEditDlg.h"

CSelectionProfileEditDlg::CSelectionProfileEditDlg(CQTXInterface_Private *iface, const CSelectionProfile &profile,
                                                   int level, CWnd *parent)
    : CQTXDlg(1002, parent), m_Profile(profile), m_pInterface(iface), m_nCurLevel(level)
{
    RegisterEditorDialogTemplates();
    const int levels = static_cast<int>(m_Profile.m_Levels.size());
    // Brings the level into range: with 3 levels, 5 becomes 2 and -1 becomes 0. Without levels, 0
    // turns into -1 and back into 0, for which CurrentLevel returns null.
    if (m_nCurLevel >= levels)
        m_nCurLevel = levels - 1;
    if (m_nCurLevel < 1)
        m_nCurLevel = 0;
    MapCommand(1076, [this] { OnTemplateChanged(); });
    MapCommand(1077, [this] { OnLevelChanged(); });
    // In these commands true means the series (terminal) rules and false the study rules.
    MapCommand(1120, [this] { EditRule(true); });
    MapCommand(1036, [this] { EditRule(false); });
    MapCommand(1121, [this] { CopyRule(true); });
    MapCommand(1123, [this] { CopyRule(false); });
    MapCommand(1024, [this] { DeleteRule(true); });
    MapCommand(1025, [this] { DeleteRule(false); });
    MapCommand(1084, [this] { MoveSeriesRule(-1); });
    MapCommand(1085, [this] { MoveSeriesRule(1); });
}

void CSelectionProfileEditDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Text(dx, 1028, m_strProfileName);
    DDX_Control(dx, 1076, m_TemplateCombo);
    DDX_Control(dx, 1031, m_SeriesRuleList);
    DDX_Control(dx, 1077, m_LevelCombo);
    DDX_Control(dx, 1034, m_StudyRuleList);
}

// Null when the profile has no levels. The pointer leads into m_Profile.m_Levels and is good only
// as long as that vector is not resized.
CSelectionLevel *CSelectionProfileEditDlg::CurrentLevel()
{
    if (m_nCurLevel < 0 || m_nCurLevel >= static_cast<int>(m_Profile.m_Levels.size()))
        return nullptr;
    return &m_Profile.m_Levels[static_cast<size_t>(m_nCurLevel)];
}

std::string CSelectionProfileEditDlg::ConditionText(const CSelectionLevel &level, const CSelectionRule &rule)
{
    std::string text;
    for (const CSelectionRuleEntry &entry : rule.m_Entries) {
        if (!text.empty())
            text += ' ';
        // The field number is looked up to find its place in m_CapEntries. A field the level does
        // not know shows no name: a known field A with CT and an unknown one with HEAD give A="CT"
        // ="HEAD".
        const int cap = level.FindCapField(entry.m_nField);
        if (cap >= 0)
            text += level.m_CapEntries[static_cast<size_t>(cap)].m_strName;
        text += "=\"" + entry.m_strMatch + "\"";
    }
    return text;
}

void CSelectionProfileEditDlg::FillRuleLists()
{
    m_StudyRuleList.DeleteAllItems();
    m_SeriesRuleList.DeleteAllItems();
    const CSelectionLevel *level = CurrentLevel();
    // Both lists are already cleared, so without a level they stay empty.
    if (level) {
        CString number;
        for (size_t n = 0; n < level->m_NonTermRules.size(); ++n) {
            // The number shown is the position plus one and is not stored in the rule, so it
            // changes when rules are moved or deleted.
            number.Format("%d", static_cast<int>(n) + 1);
            const int at = m_StudyRuleList.InsertItem(static_cast<int>(n), number);
            m_StudyRuleList.SetItemText(at, 1, ConditionText(*level, level->m_NonTermRules[n]).c_str());
        }
        for (size_t n = 0; n < level->m_TermRules.size(); ++n) {
            number.Format("%d", static_cast<int>(n) + 1);
            const int at = m_SeriesRuleList.InsertItem(static_cast<int>(n), number);
            m_SeriesRuleList.SetItemText(at, 1, level->m_TermRules[n].m_strStudyId.c_str());
            m_SeriesRuleList.SetItemText(at, 2, ConditionText(*level, level->m_TermRules[n]).c_str());
        }
    }
    m_StudyRuleList.FitColumns();
    m_SeriesRuleList.FitColumns();
}

BOOL CSelectionProfileEditDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    m_strProfileName = m_Profile.m_strName.c_str();
    const int width = m_SeriesRuleList.GetClientRect().Width();
    m_SeriesRuleList.InsertColumn(0, "Rule#", LVCFMT_LEFT, width / 3);
    m_SeriesRuleList.InsertColumn(1, "Template Series", LVCFMT_LEFT, width / 3);
    m_SeriesRuleList.InsertColumn(2, "Condition", LVCFMT_LEFT, width / 3);
    m_StudyRuleList.InsertColumn(0, "Rule#", LVCFMT_LEFT, width / 2);
    m_StudyRuleList.InsertColumn(1, "Condition", LVCFMT_LEFT, width / 2);
    AddReportStyles(m_SeriesRuleList);
    AddReportStyles(m_StudyRuleList);

    m_TemplateCombo.ResetContent();
    if (m_pInterface)
        for (const CTemplateData &templ : m_pInterface->m_templates)
            m_TemplateCombo.AddString(templ.m_strName);
    // A template name missing from the combo gives -1, which leaves the combo without a selection;
    // the profile keeps its template until another one is picked.
    m_TemplateCombo.SetCurSel(m_TemplateCombo.FindStringExact(-1, m_Profile.m_strTemplateName.c_str()));

    m_LevelCombo.ResetContent();
    for (const CSelectionLevel &level : m_Profile.m_Levels)
        m_LevelCombo.AddString(level.m_strName.c_str());
    m_LevelCombo.SetCurSel(m_Profile.m_Levels.empty() ? -1 : m_nCurLevel);

    FillRuleLists();
    UpdateData(FALSE);
    return TRUE;
}

void CSelectionProfileEditDlg::OnTemplateChanged()
{
    const int sel = m_TemplateCombo.GetCurSel();
    if (sel < 0 || !m_pInterface)
        return;
    const CString name = m_TemplateCombo.GetLBText(sel);
    // Looks the template up by name, so the result does not depend on the order of the combo
    // entries.
    const int index = m_pInterface->TemplateIndexFromName(name);
    if (index < 0)
        return;
    // Template and name must change together: the combo is set from the name, while the rule
    // editor takes its series from the template. Study ids in existing rules are left as they are.
    m_Profile.m_Template = m_pInterface->m_templates[index];
    m_Profile.m_strTemplateName = name.str();
}

void CSelectionProfileEditDlg::OnLevelChanged()
{
    const int sel = m_LevelCombo.GetCurSel();
    if (sel < 0)
        return;
    // The combo position is used directly as the level index, so the combo has to keep the order
    // in which OnInitDialog added the levels.
    m_nCurLevel = sel;
    FillRuleLists();
}

std::vector<CSelectionRule> *CSelectionProfileEditDlg::SelectedRule(bool terminal, int &p)
{
    CSelectionLevel *level = CurrentLevel();
    // p is written before the checks, so it can hold a row number even when null is returned. Only
    // a non-null result makes it a valid index.
    p = FirstSelectedRow(terminal ? m_SeriesRuleList : m_StudyRuleList);
    if (!level || p < 0)
        return nullptr;
    std::vector<CSelectionRule> &rules = terminal ? level->m_TermRules : level->m_NonTermRules;
    return p < static_cast<int>(rules.size()) ? &rules : nullptr;
}

void CSelectionProfileEditDlg::EditRule(bool terminal)
{
    int p = -1;
    std::vector<CSelectionRule> *rules = SelectedRule(terminal, p);
    if (!rules)
        return;
    CSelectionProfileRuleEditDlg editor(nullptr);
    // There is no study row here, so null is passed and the editor shows the match texts stored in
    // the rule.
    editor.SetRule(m_Profile, terminal, m_nCurLevel, nullptr, (*rules)[static_cast<size_t>(p)]);
    if (DoModalShowingErrors(editor, m_pInterface, "Error editing the rule") == IDOK) {
        if (!editor.m_Rule.m_Entries.empty()) {
            (*rules)[static_cast<size_t>(p)].m_strStudyId = editor.m_Rule.m_strStudyId;
            (*rules)[static_cast<size_t>(p)].m_Entries = editor.m_Rule.m_Entries;
        } else {
            rules->erase(rules->begin() + p);  // the editor's OK on a rule without fields
        }
    }
    FillRuleLists();
    // After a deletion p is the rule that moved up into the gap, if one followed.
    SelectRow(terminal ? m_SeriesRuleList : m_StudyRuleList, p);
}

void CSelectionProfileEditDlg::CopyRule(bool terminal)
{
    int p = -1;
    if (std::vector<CSelectionRule> *rules = SelectedRule(terminal, p)) {
        const CSelectionRule copy = (*rules)[static_cast<size_t>(p)];
        rules->push_back(copy);
        FillRuleLists();
    }
    CDragSelectListCtrl &list = terminal ? m_SeriesRuleList : m_StudyRuleList;
    // The copy is appended, so the last row is the one to select.
    SelectRow(list, list.GetItemCount() - 1);
}

void CSelectionProfileEditDlg::DeleteRule(bool terminal)
{
    int p = -1;
    if (std::vector<CSelectionRule> *rules = SelectedRule(terminal, p)) {
        // Takes the rule out of the profile copy at once and without asking; only cancelling the
        // whole dialog brings it back.
        rules->erase(rules->begin() + p);
        FillRuleLists();
    }
}

void CSelectionProfileEditDlg::MoveSeriesRule(int step)
{
    CSelectionLevel *level = CurrentLevel();
    const int p = FirstSelectedRow(m_SeriesRuleList);
    if (!level || p < 0)
        return;
    const int to = p + step;
    // Moving the first rule up or the last one down does nothing: with 4 rules, row 3 and step 1
    // give 4, which is past the end.
    if (to < 0 || to >= static_cast<int>(level->m_TermRules.size()))
        return;
    std::swap(level->m_TermRules[static_cast<size_t>(p)], level->m_TermRules[static_cast<size_t>(to)]);
    FillRuleLists();
    // The selection follows the moved rule, so pressing the button again moves the same rule
    // further.
    SelectRow(m_SeriesRuleList, to);
}

BOOL CSelectionProfileEditDlg::OnNotify(int id, const NMLISTVIEW &notice)
{
    // A double click does the same as the edit button of that list; 1031 is the series list, so
    // the comparison supplies the terminal flag.
    if (notice.code == NM_DBLCLK && (id == 1031 || id == 1034)) {
        EditRule(id == 1031);
        return TRUE;
    }
    return CQTXDlg::OnNotify(id, notice);
}

void CSelectionProfileEditDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    // Set before Validate so that the check covers the typed name. If it fails the dialog stays
    // open with the edits intact, and the next OK takes the name again.
    m_Profile.m_strName = m_strProfileName.str();
    std::string error;
    if (!m_Profile.Validate(error)) {
        LibraryMessageBox(this, error.c_str(), "Invalid Selection Profile", MB_OK);
        return;
    }
    CQTXDlg::OnOK();
}
