/*
 * Edits one page entry of a template: its name, its page template and the series shown in its
 * slots. The entry keeps the series in four parallel arrays, while the dialog works on m_Rows,
 * which RowsFromEntry builds from them. Adding, editing, removing or moving a row changes m_Rows,
 * writes it back with EntryFromRows and then redraws the list. OK checks the rows before it
 * applies the page template to the entry.
 */
#include "TemplatePagePropDlg.h"

#include <algorithm>
#include <utility>

#include "EditorDialogTemplates.h"
#include "LibraryMessageBox.h"
#include "ListSelection.h"
#include "QTXInterface_Private.h"
#include "SPSeriesPropDlg.h"

CTemplatePagePropDlg::CTemplatePagePropDlg(CQTXInterface_Private *iface, const CTemplatePageDataArray *pageTemplates,
                                           const CArray<CTemplateSeries> *series, const CTemplatePageEntry *entry,
                                           CWnd *parent)
    : CQTXDlg(1539, parent), m_pInterface(iface)
{
    RegisterEditorDialogTemplates();
    // Each of the three pointers may be null; the matching member then keeps its default content.
    if (pageTemplates)
        m_PageTemplates = *pageTemplates;
    if (series)
        m_SeriesList = *series;
    if (entry)
        m_Entry = *entry;
    m_Entry.ClearOverride();
    MapCommand(1076, [this] { OnPageTemplateChanged(); });
    MapCommand(1115, [this] { OnEditRow(); });
    MapCommand(1109, [this] { OnAddRow(); });
    MapCommand(1110, [this] { OnRemoveRow(); });
    MapCommand(1084, [this] { OnRowUp(); });
    MapCommand(1085, [this] { OnRowDown(); });
}

// Returns a shared empty array when there is no interface, so callers can pass its address on
// without a test.
const CContrastPredefArray &CTemplatePagePropDlg::Presets() const
{
    static const CContrastPredefArray none;
    return m_pInterface ? m_pInterface->m_contrastPredefs : none;
}

void CTemplatePagePropDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Control(dx, 1116, m_SeriesListCtrl);
    DDX_Control(dx, 1076, m_PageTemplateCombo);
    DDX_Text(dx, 1106, m_strPageName);
    // The combo is read only when saving, because OnInitDialog selects its entry itself. No
    // selection gives an empty name.
    if (dx->m_bSaveAndValidate) {
        const int sel = m_PageTemplateCombo.GetCurSel();
        m_strPageTemplate = sel >= 0 ? m_PageTemplateCombo.GetLBText(sel) : CString();
    }
}

BOOL CTemplatePagePropDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    for (const CTemplatePageData &page : m_PageTemplates)
        m_PageTemplateCombo.AddString(page.m_strName);
    int index = m_PageTemplateCombo.FindStringExact(-1, m_Entry.m_strPageTemplateName);
    // An entry whose page template is not on offer falls back to the first one.
    if (index < 0)
        index = 0;
    if (index < m_PageTemplateCombo.GetCount())
        m_PageTemplateCombo.SetCurSel(index);
    UpdateData(TRUE);
    // With no page template offered the page has no slots; OK refuses it.
    if (index < m_PageTemplates.GetSize())
        m_PageTemplate = m_PageTemplates[index];

    m_SeriesListCtrl.DeleteAllItems();
    // Five columns of two sevenths each are wider than the list, which therefore scrolls sideways:
    // 710 units give columns of 202, together 1010.
    const int width = static_cast<int>(m_SeriesListCtrl.GetClientRect().Width() * 0.2857142857142857);
    const char *headings[] = {"Template Series Name", "Page Series Name", "Series Label (SAX)", "Series Label (VAX)",
                              "Series Label (HAX)"};
    for (int i = 0; i < 5; ++i)
        m_SeriesListCtrl.InsertColumn(i, headings[i], LVCFMT_LEFT, width);
    AddReportStyles(m_SeriesListCtrl);

    // Set only now, because the UpdateData(TRUE) above replaced m_strPageName with the text of the
    // control. It must also be shown before RowsFromEntry, which reads the controls again and
    // would otherwise pick up the old text.
    m_strPageName = m_Entry.m_strUserPageName;
    UpdateData(FALSE);
    RowsFromEntry();
    RefreshList();
    return TRUE;
}

// Looks in the page template chosen at the moment, so a slot name that is found now may give -1
// after another template is picked.
int CTemplatePagePropDlg::SlotIndex(const CString &name) const
{
    for (INT_PTR i = 0; i < m_PageTemplate.m_Series.GetSize(); ++i)
        if (m_PageTemplate.m_Series[i].m_strName == name)
            return static_cast<int>(i);
    return -1;
}

void CTemplatePagePropDlg::RowsFromEntry()
{
    UpdateData(TRUE);
    const INT_PTR n = m_Entry.m_SlotNames.GetSize();
    // One index is used for all four arrays, so they must have equal length. Three slot names with
    // two study orders, for example, give no rows at all.
    if (n == 0 || m_Entry.m_SeriesNames.GetSize() != n || m_Entry.m_StudyOrder.GetSize() != n ||
        m_Entry.m_OrthoOverrides.GetSize() != n) {
        m_Rows.clear();
        return;
    }
    m_Rows.resize(static_cast<size_t>(n));
    for (INT_PTR i = 0; i < n; ++i) {
        CPageSeriesRow &row = m_Rows[static_cast<size_t>(i)];
        row.m_strSeriesName = m_Entry.m_SeriesNames[i];
        row.m_nStudyOrder = m_Entry.m_StudyOrder[i];
        const CTemplateOrthoOverride &stored = m_Entry.m_OrthoOverrides[i];
        // A slot that the current page template has keeps its name and its whole override.
        // Otherwise the row is marked unselected, and OK will refuse it until a slot is chosen.
        if (SlotIndex(m_Entry.m_SlotNames[i]) >= 0) {
            row.m_bSelected = 1;
            row.m_strSlotName = m_Entry.m_SlotNames[i];
            row.m_Override = stored;
        } else {
            row.m_bSelected = 0;
            row.m_strSlotName = kUnselectedSlotName;
            for (int v = 0; v < 3; ++v) {
                // Only labels flagged as overrides are carried over; the others are shown empty.
                if (stored.m_Series[v].m_bOverrideLabel)
                    row.m_Override.m_Series[v].m_Label = stored.m_Series[v].m_Label;
                else
                    row.m_Override.m_Series[v].m_Label.m_strText.Empty();
            }
        }
    }
    SortRows();
}

// Sorts by study order and then renumbers from 0 without gaps: orders 5, 2, 2 become 2, 2, 5 and
// then 0, 1, 2. The sort is stable, so rows with equal orders keep their sequence.
void CTemplatePagePropDlg::SortRows()
{
    std::stable_sort(m_Rows.begin(), m_Rows.end(),
                     [](const CPageSeriesRow &a, const CPageSeriesRow &b) { return a.m_nStudyOrder < b.m_nStudyOrder; });
    for (size_t i = 0; i < m_Rows.size(); ++i)
        m_Rows[i].m_nStudyOrder = static_cast<int>(i);
}

void CTemplatePagePropDlg::EntryFromRows()
{
    UpdateData(TRUE);
    const INT_PTR n = static_cast<INT_PTR>(m_Rows.size());
    m_Entry.m_SlotNames.SetSize(n);
    m_Entry.m_SeriesNames.SetSize(n);
    m_Entry.m_StudyOrder.SetSize(n);
    m_Entry.m_OrthoOverrides.SetSize(n);
    // Sorting comes before the copy, so that a row's position in the arrays equals its study
    // order.
    SortRows();
    for (INT_PTR i = 0; i < n; ++i) {
        CPageSeriesRow &row = m_Rows[static_cast<size_t>(i)];
        m_Entry.m_SeriesNames[i] = row.m_strSeriesName;
        m_Entry.m_StudyOrder[i] = row.m_nStudyOrder;
        // The selected flag is worked out again from the slot name on every write-back; the check
        // in OnOK relies on it.
        if (SlotIndex(row.m_strSlotName) >= 0) {
            row.m_bSelected = 1;
            m_Entry.m_SlotNames[i] = row.m_strSlotName;
            m_Entry.m_OrthoOverrides[i] = row.m_Override;
        } else {
            row.m_bSelected = 0;
            m_Entry.m_SlotNames[i] = kUnselectedSlotName;
        }
    }
}

void CTemplatePagePropDlg::RefreshList()
{
    m_SeriesListCtrl.DeleteAllItems();
    for (size_t i = 0; i < m_Rows.size(); ++i) {
        const CPageSeriesRow &row = m_Rows[i];
        // Rows go in by index, so a list position is also an index into m_Rows; the edit, remove
        // and move handlers depend on this.
        const int at = m_SeriesListCtrl.InsertItem(static_cast<int>(i), row.m_strSeriesName);
        m_SeriesListCtrl.SetItemText(at, 1, row.m_strSlotName);
        for (int v = 0; v < 3; ++v)
            m_SeriesListCtrl.SetItemText(at, 2 + v, row.m_Override.m_Series[v].m_Label.m_strText);
    }
}

void CTemplatePagePropDlg::OnPageTemplateChanged()
{
    const int sel = m_PageTemplateCombo.GetCurSel();
    if (sel >= 0 && sel < m_PageTemplates.GetSize())
        m_PageTemplate = m_PageTemplates[sel];
    // Rebuilds the rows from m_Entry, which still holds the earlier slot names. Switching to
    // another template and straight back therefore restores the slots, as long as no row was
    // changed in between.
    RowsFromEntry();
    RefreshList();
}

void CTemplatePagePropDlg::OnAddRow()
{
    CSPSeriesPropDlg dialog(nullptr, &m_PageTemplate.m_Series, &m_SeriesList, &Presets(), 1, nullptr);
    if (dialog.DoModal() != IDOK)
        return;
    CPageSeriesRow row = dialog.m_Row;
    row.m_nStudyOrder = static_cast<int>(m_Rows.size()) + 1;  // above every renumbered order: stays last
    // With orders 0, 1, 2 the new row starts at 4 and stays there, sorts last and is renumbered to
    // 3.
    for (const CPageSeriesRow &other : m_Rows)
        row.m_nStudyOrder = std::max(row.m_nStudyOrder, other.m_nStudyOrder + 1);
    m_Rows.push_back(row);
    EntryFromRows();
    RefreshList();
}

void CTemplatePagePropDlg::OnEditRow()
{
    const int row = FirstSelectedRow(m_SeriesListCtrl);
    // No selection gives a negative index, and then nothing happens.
    if (row < 0 || row >= static_cast<int>(m_Rows.size()))
        return;
    CSPSeriesPropDlg dialog(&m_Rows[static_cast<size_t>(row)], &m_PageTemplate.m_Series, &m_SeriesList, &Presets(),
                            1, nullptr);
    if (dialog.DoModal() != IDOK)
        return;
    m_Rows[static_cast<size_t>(row)] = dialog.m_Row;
    EntryFromRows();
    RefreshList();
}

void CTemplatePagePropDlg::OnRemoveRow()
{
    const int row = FirstSelectedRow(m_SeriesListCtrl);
    if (row < 0 || row >= static_cast<int>(m_Rows.size()))
        return;
    m_Rows.erase(m_Rows.begin() + row);
    // The write-back also closes the gap in the numbering: orders 0 and 2 become 0 and 1.
    EntryFromRows();
    RefreshList();
}

void CTemplatePagePropDlg::MoveRow(int step)
{
    const int row = FirstSelectedRow(m_SeriesListCtrl);
    const int to = row + step;
    // Moving the first row up or the last row down is ignored.
    if (row < 0 || to < 0 || to >= static_cast<int>(m_Rows.size()))
        return;
    // Only the order numbers are exchanged; the sort in EntryFromRows then moves the rows. This
    // works because SortRows has left every row with a different number.
    std::swap(m_Rows[static_cast<size_t>(row)].m_nStudyOrder, m_Rows[static_cast<size_t>(to)].m_nStudyOrder);
    EntryFromRows();
    RefreshList();
    // RefreshList deleted all items and the selection with them, so the moved row is selected
    // again and repeated presses keep moving it.
    SelectRow(m_SeriesListCtrl, to);
}

void CTemplatePagePropDlg::OnRowUp() { MoveRow(-1); }
void CTemplatePagePropDlg::OnRowDown() { MoveRow(1); }

BOOL CTemplatePagePropDlg::OnNotify(int id, const NMLISTVIEW &notice)
{
    if (id == 1116 && notice.code == NM_DBLCLK) {
        OnEditRow();
        return TRUE;
    }
    return CQTXDlg::OnNotify(id, notice);
}

void CTemplatePagePropDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    // Written before the checks, so a refused OK has already changed both names in m_Entry. The
    // dialog stays open, and the next OK writes them again.
    m_Entry.m_strUserPageName = m_strPageName;
    m_Entry.m_strPageTemplateName = m_strPageTemplate;
    const UINT stop = MB_OK | MB_ICONERROR;
    if (m_PageTemplates.IsEmpty()) {
        LibraryMessageBox(this, "There is no single page template to show the page with.", "Incomplete Page Data",
                          stop);
        return;
    }
    if (m_strPageName.IsEmpty()) {
        LibraryMessageBox(this, "A name for the page must be specified", "Incomplete Page Data", stop);
        return;
    }
    if (m_Rows.empty()) {
        LibraryMessageBox(this, "The page must contain at least one study.", "Incomplete Page Data", stop);
        return;
    }
    for (const CPageSeriesRow &row : m_Rows) {
        if (!row.m_bSelected) {
            LibraryMessageBox(this, "Each study must have its types selected", "Incomplete Page Data", stop);
            return;
        }
    }
    for (size_t i = 0; i < m_Rows.size(); ++i) {
        // Starting at i + 1 compares each pair once and never a row with itself. The first
        // repeated name found is the one reported.
        for (size_t k = i + 1; k < m_Rows.size(); ++k) {
            if (m_Rows[i].m_strSeriesName == m_Rows[k].m_strSeriesName) {
                CString text;
                text.Format("Each template series name may only appear once. Entry '%s' occurs multiple times",
                            m_Rows[i].m_strSeriesName.GetString());
                LibraryMessageBox(this, text, "Invalid Page Data", stop);
                return;
            }
        }
    }
    std::string ignored;
    // Runs only after all checks, so there is at least one page template and every row has a slot.
    m_Entry.ApplyPageTemplate(m_PageTemplates, m_SeriesList, Presets(), &ignored);
    CQTXDlg::OnOK();
}
