/*
 * Searches one level of a location, keeps the result in m_Rows and shows a filtered view of it.
 * m_VisibleRows holds the m_Rows index of each list item, so an item number has to go through it
 * before a row is read. Initialize leads to Rescan, Rescan usually to Sort, and Sort to
 * SetSelProfile, which labels the rows, rebuilds the columns and the indexes and calls FillList.
 * Code that reorders or replaces m_Rows must end in SetSelProfile, or the indexes point at the
 * wrong rows. Deleting ends in a new search, and a right click changes a copy of the profile
 * before anything is saved.
 */
#include "SelectFromLocationCtl.h"

#include <QCursor>

#include <algorithm>
#include <string>

#include "BrondiDir.h"
#include "BrondiException.h"
#include "GuardedModal.h"
#include "LibraryMessageBox.h"
#include "QTXInterface_Private.h"
#include "SelectionProfile.h"
#include "SelectionProfileRuleEditDlg.h"
#include "Selector.h"
#include "WinDefs.h"

namespace {
// The place a context level names: "<function>::<line>".
CString Where(const char *function, int line)
{
    CString where;
    where.Format("%s::%d", function, line);
    return where;
}
}  // namespace

void CSelectFromLocationCtl::Initialize(CQTXInterface_Private *owner, CSelector *selector, int level,
                                        const std::vector<CMatch> &parents, const std::vector<CMatch> *cached,
                                        CSelectionProfile *profile, bool showUnmatched)
{
    CWaitCursor wait;
    m_pInterface = owner;
    m_pSelector = selector;
    m_nLevel = level;
    m_ParentRows = parents;
    // The profile stays null while Rescan runs, so that pass fills the list without labels or
    // filter. The SetSelProfile call at the end applies the given profile, and if it throws, the
    // rows are already loaded.
    m_pProfile = nullptr;
    m_bShowUnmatched = false;
    m_Capability.Clear();
    m_pSelector->GetCapabilities(m_Capability);
    // Must follow GetCapabilities, and must come before Rescan, which takes the columns and the
    // sort field from m_LevelCap.
    m_LevelCap = m_Capability.GetLevelCap(m_nLevel);
    m_bInitialized = true;
    Rescan(cached);
    SetSelProfile(profile, showUnmatched);
}

void CSelectFromLocationCtl::Rescan(const std::vector<CMatch> *cached)
{
    CWaitCursor wait;
    // Cached rows replace the search completely: the selector is not called and no search notes
    // are shown.
    if (cached) {
        m_Rows = *cached;
    } else {
        m_Rows.clear();
        try {
            m_pSelector->Search(m_nLevel, m_ParentRows, m_Rows);
            ShowSearchNotes();
        } catch (CBrondiException *e) {
            // A search that failed halfway can have added rows already; clearing them keeps a
            // partial result from looking like a complete one.
            m_Rows.clear();
            e->AddContext(Where("CSelectFromLocationCtl::Rescan", __LINE__), "Error Opening Remote Location", "");
            m_pInterface->ShowErrorDlg("Error opening study", e);
            e->Delete();
        } catch (CException *e) {
            m_Rows.clear();
            m_pInterface->ShowErrorDlg("Error opening Remote Location", e);
            e->Delete();
        } catch (...) {
            m_Rows.clear();
            m_pInterface->ShowErrorDlg("Error opening Remote Location",
                                       "CSelectFromLocationCtl::Rescan\nNo Further Information Available");
        }
    }
    // SetSelProfile labels only rows whose text is empty, so texts that came along with cached
    // rows are wiped here to have the study ids worked out again.
    for (CMatch &row : m_Rows)
        row.SetText("");
    // Sort ends in SetSelProfile itself. Without display fields there is no column to sort by, and
    // the list is set up directly.
    if (m_LevelCap.GetNumDisplayFields() > 0)
        Sort(m_nSortColumn, m_bAscending);
    else
        SetSelProfile(m_pProfile, m_bShowUnmatched);
}

void CSelectFromLocationCtl::ShowSearchNotes()
{
    // What the search could not do (an archive it could not unpack, ...)
    // is said once, beside the rows it did list.
    const CBrondiDir *dir = m_pSelector ? m_pSelector->GetBrondiDir() : nullptr;
    if (!dir || dir->GetSearchNotes().empty())
        return;
    std::string text;
    for (const std::string &note : dir->GetSearchNotes())
        text += (text.empty() ? "" : "\n") + note;
    LibraryMessageBox(this, text.c_str(), "Search notes", MB_OK | MB_ICONEXCLAMATION);
}

void CSelectFromLocationCtl::SetSelProfile(CSelectionProfile *profile, bool showUnmatched)
{
    CWaitCursor wait;
    m_pProfile = profile;
    // A null profile skips the check and gives a plain list: no Template ID column, no labels and
    // no hidden rows.
    if (profile) {
        std::string why;
        if (!profile->Validate(why))
            ThrowBrondiExceptionStr("CSelectFromLocationCtl::SetSelProfile", __LINE__,
                                    "Selection Profile Invalid:\n" + why, "Selection Profile Invalid");
    }
    m_bShowUnmatched = showUnmatched;
    while (GetColumnCount() > 0)
        DeleteColumn(0);
    const int fields = m_LevelCap.GetNumDisplayFields();
    for (int i = 0; i < fields; ++i)
        InsertColumn(i, m_Capability.GetField(m_LevelCap.GetDisplayFNum(i)).GetName().c_str(), LVCFMT_LEFT);
    m_nTemplateColumn = -1;
    if (profile) {
        // The study id column follows the display fields: with 4 fields they take columns 0 to 3
        // and it becomes column 4.
        m_nTemplateColumn = InsertColumn(fields, "Template ID", LVCFMT_LEFT);
        // The menu ids depend on the number of series in the template: 5 series give 7 for adding
        // and 8 for editing. They are at least 2 and 3, so neither can be 0.
        m_nAddRuleCmd = static_cast<int>(profile->m_Template.m_Series.GetSize()) + 2;
        m_nEditRuleCmd = m_nAddRuleCmd + 1;
    }
    SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    // Ids worked out since the last scan are kept; a row whose id came back empty is looked up
    // again on each call.
    if (profile)
        for (CMatch &row : m_Rows)
            if (row.GetText().empty())
                row.SetText(profile->GetRuleStudyId(m_nLevel, row));
    // Unlabelled rows are hidden only on a level that has rules. Without that last test a level
    // with no rules could show an empty list although the search found rows.
    const bool filtering = profile && !m_bShowUnmatched && profile->LevelHasRules(m_nLevel);
    m_VisibleRows.clear();
    for (int i = 0; i < static_cast<int>(m_Rows.size()); ++i)
        if (!filtering || !m_Rows[static_cast<std::size_t>(i)].GetText().empty())
            m_VisibleRows.push_back(i);
    FillList();
    FitColumns();
}

// Inserts the items in the order of m_VisibleRows, which is what makes list item i and
// m_VisibleRows[i] the same row.
void CSelectFromLocationCtl::FillList()
{
    CWaitCursor wait;
    DeleteAllItems();
    const int fields = m_LevelCap.GetNumDisplayFields();
    for (int i = 0; i < static_cast<int>(m_VisibleRows.size()); ++i) {
        const CMatch &row = m_Rows[static_cast<std::size_t>(m_VisibleRows[static_cast<std::size_t>(i)])];
        // Translates a list column into the field number inside the row. A row too short to have
        // that field gets a blank cell.
        const auto text = [&](int column) {
            const int field = m_LevelCap.GetDisplayFNum(column);
            return field < row.GetNumFields() ? row.GetField(field).GetText() : std::string();
        };
        // With no display fields an empty item is still inserted; the Template ID column is then
        // column 0 and writes its text into it.
        InsertItem(i, fields > 0 ? text(0).c_str() : "");
        for (int c = 1; c < fields; ++c)
            SetItemText(i, c, text(c).c_str());
        if (m_nTemplateColumn >= 0)
            SetItemText(i, m_nTemplateColumn, row.GetText().c_str());
    }
}

void CSelectFromLocationCtl::Sort(int column, bool ascending)
{
    m_bAscending = ascending;
    m_nSortColumn = column;
    if (!m_Rows.empty()) {
        // A sort column past the display fields, such as a Template ID column remembered from an
        // earlier profile, is sorted by row text and never reaches GetDisplayFNum.
        if (column == m_nTemplateColumn || column >= m_LevelCap.GetNumDisplayFields()) {
            // The study ids are the row texts.
            std::stable_sort(m_Rows.begin(), m_Rows.end(), [ascending](const CMatch &a, const CMatch &b) {
                // Descending swaps the operands instead of negating the result: !(a < b) is true
                // for equal texts, which breaks the strict ordering std::stable_sort requires.
                return ascending ? a.GetText() < b.GetText() : b.GetText() < a.GetText();
            });
        } else {
            const int field = m_LevelCap.GetDisplayFNum(column);
            // A row without the field would make the sorter fail: such rows go last.
            const auto stableEnd = std::stable_partition(m_Rows.begin(), m_Rows.end(),
                                                         [field](const CMatch &r) { return field < r.GetNumFields(); });
            // Only the part before stableEnd is sorted, so rows lacking the field stay last in
            // both directions and keep their own order.
            std::stable_sort(m_Rows.begin(), stableEnd, CMatchSorter(field, ascending));
        }
    }
    // The row order has changed, so the indexes in m_VisibleRows are stale until this call
    // rebuilds them.
    SetSelProfile(m_pProfile, m_bShowUnmatched);
    FillList();
}

BOOL CSelectFromLocationCtl::OnReflectNotify(int code, int item, int subItem)
{
    if (code == LVN_COLUMNCLICK && subItem >= 0) {
        // A click on the current sort column flips the direction. Another column takes over the
        // direction in force: after a descending sort on column 0, a click on column 2 sorts that
        // one descending too.
        Sort(subItem, subItem == m_nSortColumn ? !m_bAscending : m_bAscending);
        return TRUE;
    }
    if (code == NM_RCLICK)
        return OnRightClick(item) ? FALSE : TRUE;  // passed on only after a saved rule
    return FALSE;
}

void CSelectFromLocationCtl::GetSelectedRows(std::vector<CMatch> &rows) const
{
    rows.clear();
    bool cut = false;
    for (int item = GetNextItem(-1, LVNI_SELECTED); item >= 0; item = GetNextItem(item, LVNI_SELECTED)) {
        if (item >= static_cast<int>(m_VisibleRows.size()))
            break;
        const CMatch &row = m_Rows[static_cast<std::size_t>(m_VisibleRows[static_cast<std::size_t>(item)])];
        // The first non-terminal row throws away what was gathered before it; from there on each
        // selected row is kept, whatever its kind. With T1, N1, T2, N2 selected, where N is
        // non-terminal, the result is N1, T2, N2.
        if (!cut && row.GetTerm() == MATCH_NOT_TERMINAL) {
            rows.clear();
            cut = true;
        }
        rows.push_back(row);
    }
}

void CSelectFromLocationCtl::GetDisplayedRows(std::vector<CMatch> &rows) const
{
    rows.clear();
    for (int index : m_VisibleRows)
        rows.push_back(m_Rows[static_cast<std::size_t>(index)]);
}

void CSelectFromLocationCtl::DeleteSelected()
{
    CWaitCursor wait;
    std::vector<CMatch> rows;
    GetSelectedRows(rows);
    if (rows.empty())
        return;
    // Counts the rows GetSelectedRows kept, which can be fewer than the highlighted items: four
    // selected items of which the first is dropped ask about 3 entries.
    if (rows.size() > 2) {
        CString question;
        question.Format("Are you sure?\r\nReally Delete %d entries?", static_cast<int>(rows.size()));
        if (LibraryMessageBox(this, question, "Confirm Delete", MB_YESNO) != IDYES)
            return;
    }
    try {
        m_pSelector->Delete(rows);
    } catch (CBrondiException *e) {
        m_Rows.clear();
        e->AddContext(Where("CSelectFromLocationCtl::DeleteSelected", __LINE__),
                      "Error Deleting Selected Remote Studies", "");
        m_pInterface->ShowErrorDlg("Error Deleting Remote Studies", e);
        e->Delete();
    } catch (CException *e) {
        m_Rows.clear();
        m_pInterface->ShowErrorDlg("Error Deleting Remote Studies", e);
        e->Delete();
    } catch (...) {
        m_Rows.clear();
        m_pInterface->ShowErrorDlg("Error Deleting Remote Studies",
                                   "CSelectFromLocationCtl::DeleteSelected\nNo Further Information Available");
    }
    // Runs after a failed deletion as well, because some entries may be gone by then; the list
    // shows what the location returns now.
    Rescan(nullptr);
}

namespace {
const char kRuleErrorLeadIn[] = "Error editing the rule";
}  // namespace

// Offers the menu for the clicked row, has the rule edited, then passes a changed copy of the
// profile to the profile editor. Each early return leaves m_pProfile as it was.
bool CSelectFromLocationCtl::OnRightClick(int item)
{
    if (!m_pProfile || item < 0 || item >= static_cast<int>(m_VisibleRows.size()))
        return false;
    // A copy, so the pointer handed to the rule editor stays valid even if m_Rows changes while
    // the menu or the editor is open.
    const CMatch row = m_Rows[static_cast<std::size_t>(m_VisibleRows[static_cast<std::size_t>(item)])];
    const bool terminal = row.GetTerm() == MATCH_TERMINAL;
    bool foundTerminal = false;
    int found = -1;
    // A rule counts only if it belongs to the same kind as the row. A terminal row matched by a
    // non-terminal rule gives -1, and Edit Rule is greyed.
    const int p = m_pProfile->FindRule(m_nLevel, row, foundTerminal, found) >= 0 && foundTerminal == terminal ? found : -1;
    CMenu menu;
    menu.AppendMenu(MF_STRING, m_nAddRuleCmd, "Add Rule");
    menu.AppendMenu(p >= 0 ? MF_STRING : MF_GRAYED, m_nEditRuleCmd, "Edit Rule");
    const int chosen = m_TrackMenu ? m_TrackMenu(menu) : menu.TrackPopupMenu(CPoint(QCursor::pos().x(), QCursor::pos().y()), this);
    // Edit is also refused here when p is -1, since a scripted m_TrackMenu can return the id of a
    // greyed entry.
    if (chosen != m_nAddRuleCmd && (chosen != m_nEditRuleCmd || p < 0))
        return false;
    const bool adding = chosen == m_nAddRuleCmd;
    // Adding starts from this empty rule: the editor shows the values of the row with no field in
    // use yet.
    CSelectionRule start;
    if (!adding) {
        if (m_nLevel >= static_cast<int>(m_pProfile->m_Levels.size()))
            return false;
        const CSelectionLevel &level = m_pProfile->m_Levels[static_cast<std::size_t>(m_nLevel)];
        start = (terminal ? level.m_TermRules : level.m_NonTermRules)[static_cast<std::size_t>(p)];
    }
    // This runs inside the list's notification, within Qt's event loop: no
    // failure may leave it.  They go to the Error dialog and the dialog stays.
    CSelectionProfileRuleEditDlg editor(this);
    editor.SetRule(*m_pProfile, terminal, m_nLevel, &row, start);
    if (DoModalShowingErrors(editor, m_pInterface, kRuleErrorLeadIn) != IDOK || editor.m_Rule.m_Entries.empty())
        return false;
    // The rule goes into a copy first, so a refused rule or a cancelled profile editor leaves the
    // profile in use unchanged.
    CSelectionProfile copy = *m_pProfile;
    try {
        std::string why;
        // Both report a failure with true.
        const bool failed = adding ? copy.AddRule(terminal, m_Capability, m_nLevel, editor.m_Rule, why)
                                   : copy.ReplaceRule(terminal, m_nLevel, p, editor.m_Rule, why);
        if (failed)
            ThrowBrondiExceptionStr("CSelectFromLocationCtl::OnNMRclick", __LINE__, why, "Selection Profile Invalid");
        if (!copy.IsCompatible(m_Capability))
            ThrowBrondiException("CSelectFromLocationCtl::OnNMRclick", __LINE__,
                                 "Somehow editing incompatible profile.", "Sanity check");
    } catch (CBrondiException *e) {
        m_pInterface->ShowErrorDlg(kRuleErrorLeadIn, e);
        e->Delete();
        return false;
    }
    copy.SyncWithCapabilities(m_Capability);
    std::string saved;
    // Any result but 0 counts as not saved. The name comes back in saved because the user can
    // rename the profile in that editor.
    if (m_pInterface->EditSelectionProfile(copy, m_nLevel, &saved, this) != 0)
        return false;
    const int index = m_pInterface->SelectionProfileIndexFromName(saved);
    // m_pProfile has to point at the stored profile, not at the local copy, which ends with this
    // function. If the name is not found the old pointer stays.
    if (index >= 0)
        m_pProfile = &m_pInterface->m_selectionProfiles[static_cast<std::size_t>(index)];
    return true;
}
