/*
 * Edits a private copy of a multi-page template, showing its studies and its pages in two lists.
 * Buttons and double-clicks reach handlers that change m_Template at once, then refill both lists,
 * so that a row number is also the array index. The name, apply-many and modality controls are
 * separate: their state reaches m_Template only in OnOK. OnOK also derives the file name, checks
 * the whole template and closes the dialog when nothing is refused. It writes no file itself; the
 * caller finds the result in m_Template and m_strReplacedFile.
 */
#include "MPTemplateEditDlg.h"

#include <utility>

#include "EditorDialogTemplates.h"
#include "LibraryMessageBox.h"
#include "ListSelection.h"
#include "MPSeriesPropDlg.h"
#include "ModulePath.h"
#include "QTXInterface_Private.h"
#include "SelectTemplateDlg.h"
#include "TemplatePagePropDlg.h"
#include "TextRoutines.h"
#include "TextUtils.h"

// Both inputs are copied, so cancelling leaves the caller's template untouched. A null templ
// starts from a default template, and null pageTemplates leaves the page dialogs an empty array to
// work with.
CMPTemplateEditDlg::CMPTemplateEditDlg(CQTXInterface_Private *iface, const CTemplateData *templ,
                                       const CTemplatePageDataArray *pageTemplates, CWnd *parent)
    : CQTXDlg(155, parent), m_pInterface(iface)
{
    RegisterEditorDialogTemplates();
    if (templ)
        m_Template = *templ;
    if (pageTemplates)
        m_PageTemplates = *pageTemplates;
    MapCommand(1114, [this] { OnEditPage(); });
    MapCommand(1111, [this] { OnAddPage(); });
    MapCommand(1113, [this] { OnRemovePage(); });
    MapCommand(1109, [this] { OnAddStudy(); });
    MapCommand(1110, [this] { OnRemoveStudy(); });
    MapCommand(1115, [this] { OnEditStudy(); });
    MapCommand(1084, [this] { OnPageUp(); });
    MapCommand(1085, [this] { OnPageDown(); });
    MapCommand(1118, [this] { OnLoadTemplate(); });
    MapCommand(1119, [this] { OnNew(); });
}

void CMPTemplateEditDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Control(dx, 1077, m_ModalityCombo);
    DDX_Control(dx, 1116, m_StudyList);
    DDX_Control(dx, 1112, m_PageList);
    DDX_Check(dx, 1107, m_bApplyMany);
    DDX_Text(dx, 1106, m_strName);
    // The same combo box is bound twice, as a control for filling and searching it and as an index
    // for its selection.
    DDX_CBIndex(dx, 1077, m_nModalityIndex);
}

BOOL CMPTemplateEditDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    m_bApplyMany = m_Template.m_bApplyMany ? 1 : 0;
    m_strName = m_Template.m_strName;
    // The table has no count; its last row is marked by KVF_KEY_TABLE_END.
    for (const enumLookUpStruct *row = CModalityEnum::GetTable(); row->value != KVF_KEY_TABLE_END; ++row)
        m_ModalityCombo.AddString(row->name);
    // The index is looked up by name in the filled box, not taken from the table position. A
    // modality that is not listed gives -1, which selects nothing and makes OnOK keep the
    // template's own modality.
    m_nModalityIndex = m_ModalityCombo.FindStringExact(-1, m_Template.m_Modality.GetName().c_str());

    m_StudyList.DeleteAllItems();
    // The five columns share the client width: at 400 they get 100, 100, 100, 50 and 50.
    int w = m_StudyList.GetClientRect().Width();
    m_StudyList.InsertColumn(0, "Study Name", LVCFMT_LEFT, w / 4);
    m_StudyList.InsertColumn(1, "Auto-Match String", LVCFMT_LEFT, w / 4);
    m_StudyList.InsertColumn(2, "Auto-Match NOT", LVCFMT_LEFT, w / 4);
    m_StudyList.InsertColumn(3, "MinStdys", LVCFMT_LEFT, w / 8);
    m_StudyList.InsertColumn(4, "MaxStdys", LVCFMT_LEFT, w / 8);
    AddReportStyles(m_StudyList);
    m_PageList.DeleteAllItems();
    w = m_PageList.GetClientRect().Width();
    m_PageList.InsertColumn(0, "Name In Menus", LVCFMT_LEFT, w / 2);
    m_PageList.InsertColumn(1, "Single Page Name", LVCFMT_LEFT, w / 2);
    AddReportStyles(m_PageList);

    // Must follow the filling of the combo box, because the exchange selects its entry by index.
    UpdateData(FALSE);
    SortSeries();
    RefreshLists();
    return TRUE;
}

// Bubble sort by name, ignoring case, repeated until a pass makes no swap. "b", "A", "a" becomes
// "A", "a", "b" in the first pass, and the second finds nothing to move. Names that differ only in
// case end up side by side, which the duplicate check in OnOK relies on.
void CMPTemplateEditDlg::SortSeries()
{
    CArray<CTemplateSeries> &series = m_Template.m_Series;
    if (series.GetSize() < 2)
        return;
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (INT_PTR i = 1; i < series.GetSize(); ++i) {
            // Strictly less: swapping equal names as well would keep the loop running forever.
            if (StrCmpNoCase(series[i].m_strName.GetString(), series[i - 1].m_strName.GetString()) < 0) {
                const CTemplateSeries earlier = series[i - 1];
                series[i - 1] = series[i];
                series[i] = earlier;
                swapped = true;
            }
        }
    }
}

// Rebuilds both lists in array order, which lets the handlers use a selected row as an index. Call
// it after every change to the arrays. Deleting the rows also drops the selection, so the page
// handlers select a row again afterwards.
void CMPTemplateEditDlg::RefreshLists()
{
    m_StudyList.DeleteAllItems();
    CString number;
    for (INT_PTR i = 0; i < m_Template.m_Series.GetSize(); ++i) {
        const CTemplateSeries &series = m_Template.m_Series[i];
        const int at = m_StudyList.InsertItem(static_cast<int>(i), series.m_strName);
        m_StudyList.SetItemText(at, 1, series.m_strAutoMatch);
        m_StudyList.SetItemText(at, 2, series.m_strAutoMatchNot);
        number.Format("%d", series.m_nMinSeries);
        m_StudyList.SetItemText(at, 3, number);
        number.Format("%d", series.m_nMaxSeries);
        m_StudyList.SetItemText(at, 4, number);
    }
    m_PageList.DeleteAllItems();
    for (INT_PTR i = 0; i < m_Template.m_Pages.GetSize(); ++i) {
        const CTemplatePageEntry &page = m_Template.m_Pages[i];
        const int at = m_PageList.InsertItem(static_cast<int>(i), page.m_strUserPageName);
        m_PageList.SetItemText(at, 1, page.m_strPageTemplateName);
    }
}

void CMPTemplateEditDlg::OnEditStudy()
{
    const int row = FirstSelectedRow(m_StudyList);
    if (row < 0 || row >= m_Template.m_Series.GetSize())
        return;
    const CTemplateSeries copy = m_Template.m_Series[row];
    CMPSeriesPropDlg dialog(&copy, nullptr);
    if (dialog.DoModal() != IDOK)
        return;
    // Stored under the old row before sorting, since a changed name may move the study to another
    // index.
    m_Template.m_Series[row] = dialog.m_Series;
    SortSeries();
    RefreshLists();
}

void CMPTemplateEditDlg::OnAddStudy()
{
    const CTemplateSeries fresh;
    CMPSeriesPropDlg dialog(&fresh, nullptr);
    if (dialog.DoModal() != IDOK)
        return;
    // A duplicate name is accepted here and refused only in OnOK.
    m_Template.m_Series.Add(dialog.m_Series);
    SortSeries();
    RefreshLists();
}

void CMPTemplateEditDlg::OnRemoveStudy()
{
    const int row = FirstSelectedRow(m_StudyList);
    if (row < 0 || row >= m_Template.m_Series.GetSize())
        return;
    m_Template.m_Series.RemoveAt(row);  // pages naming it are refused at Save
    SortSeries();
    RefreshLists();
}

void CMPTemplateEditDlg::OnAddPage()
{
    const CTemplatePageEntry fresh;
    // The page dialog gets the current studies by pointer, so it sees those added or changed in
    // this session.
    CTemplatePagePropDlg dialog(m_pInterface, &m_PageTemplates, &m_Template.m_Series, &fresh, nullptr);
    if (dialog.DoModal() != IDOK)
        return;
    m_Template.m_Pages.Add(dialog.m_Entry);
    RefreshLists();
    // Add appends, so the new page is the last row.
    SelectRow(m_PageList, static_cast<int>(m_Template.m_Pages.GetSize()) - 1);
}

void CMPTemplateEditDlg::OnEditPage()
{
    const int row = FirstSelectedRow(m_PageList);
    if (row < 0 || row >= m_Template.m_Pages.GetSize())
        return;
    const CTemplatePageEntry copy = m_Template.m_Pages[row];
    CTemplatePagePropDlg dialog(m_pInterface, &m_PageTemplates, &m_Template.m_Series, &copy, nullptr);
    if (dialog.DoModal() != IDOK)
        return;
    m_Template.m_Pages[row] = dialog.m_Entry;
    RefreshLists();
    SelectRow(m_PageList, row);
}

void CMPTemplateEditDlg::OnRemovePage()
{
    const int row = FirstSelectedRow(m_PageList);
    if (row < 0 || row >= m_Template.m_Pages.GetSize())
        return;
    m_Template.m_Pages.RemoveAt(row);
    RefreshLists();
    const int left = static_cast<int>(m_Template.m_Pages.GetSize());
    // Keeps a selection so that Remove can be pressed repeatedly. Removing row 2 of 3 leaves two
    // pages and selects min(2, 1) = 1; removing row 0 selects the page that moved up into it.
    if (left > 0)
        SelectRow(m_PageList, std::min(row, left - 1));
}

// Both indexes must be valid; the two callers check them. The selection follows the moved page, so
// repeated presses carry it further.
void CMPTemplateEditDlg::SwapPages(int from, int to)
{
    const CTemplatePageEntry moved = m_Template.m_Pages[from];
    m_Template.m_Pages[from] = m_Template.m_Pages[to];
    m_Template.m_Pages[to] = moved;
    RefreshLists();
    SelectRow(m_PageList, to);
}

void CMPTemplateEditDlg::OnPageUp()
{
    const int row = FirstSelectedRow(m_PageList);
    // Covers no selection (-1) as well as the top row, which has nothing above it.
    if (row <= 0 || row >= m_Template.m_Pages.GetSize())
        return;
    SwapPages(row, row - 1);
}

void CMPTemplateEditDlg::OnPageDown()
{
    const int row = FirstSelectedRow(m_PageList);
    // With three pages, row 2 is refused because 2 + 1 reaches the count.
    if (row < 0 || row + 1 >= m_Template.m_Pages.GetSize())
        return;
    SwapPages(row, row + 1);
}

// Empties the template in place without asking; the page templates stay available for new pages.
void CMPTemplateEditDlg::OnNew()
{
    m_Template.m_strName.Empty();
    m_Template.m_strFileName.Empty();
    m_Template.m_Series.RemoveAll();
    m_Template.m_Pages.RemoveAll();
    m_Template.m_nInitialPage = 0;
    // The modality box and the apply-many box keep what they show.
    UpdateData(TRUE);
    // Set after the controls were read, because that read has just brought the old name back. The
    // write that follows then clears the name box and puts the other two controls back as they
    // were.
    m_strName = m_Template.m_strName;
    UpdateData(FALSE);
    SortSeries();
    RefreshLists();
}

// Replaces the whole edited template with a copy of the chosen one, without asking about changes
// made so far. Nothing happens when there is no interface, the selection is cancelled or the name
// is not found.
void CMPTemplateEditDlg::OnLoadTemplate()
{
    if (!m_pInterface)
        return;
    CSelectTemplateDlg select(&m_pInterface->m_templates, nullptr);
    if (select.DoModal() != IDOK)
        return;
    const int index = m_pInterface->TemplateIndexFromName(select.m_strSelected);
    if (index < 0)
        return;
    UpdateData(TRUE);  // the apply-many box keeps its state
    m_Template = m_pInterface->m_templates[index];
    // Set after the controls were read, which would otherwise put the old modality and name back
    // over the loaded ones.
    m_nModalityIndex = m_ModalityCombo.FindStringExact(-1, m_Template.m_Modality.GetName().c_str());
    m_strName = m_Template.m_strName;
    UpdateData(FALSE);
    SortSeries();
    RefreshLists();
}

// A double-click acts like the matching Edit button: it opens the first selected row, so one on
// empty space with nothing selected does nothing.
BOOL CMPTemplateEditDlg::OnNotify(int id, const NMLISTVIEW &notice)
{
    if (notice.code == NM_DBLCLK && id == 1112) {
        OnEditPage();
        return TRUE;
    }
    if (notice.code == NM_DBLCLK && id == 1116) {
        OnEditStudy();
        return TRUE;
    }
    return CQTXDlg::OnNotify(id, notice);
}

// Only shows the message. OnOK returns straight after it without calling the base class, which
// keeps the dialog open for a correction.
void CMPTemplateEditDlg::Refuse(const char *text, const char *caption)
{
    LibraryMessageBox(this, text, caption, MB_OK | MB_ICONEXCLAMATION);
}

void CMPTemplateEditDlg::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    CWaitCursor wait;  // until the handler ends, whatever the outcome
    // Stays empty unless the user agrees to an overwrite below, so the caller can tell a
    // replacement from a new template.
    m_strReplacedFile.Empty();
    m_Template.m_strName = m_strName;
    m_Template.m_bApplyMany = m_bApplyMany ? TRUE : FALSE;
    // A factory template that was loaded and edited is saved as a user template.
    m_Template.m_bFactoryTemplate = FALSE;
    std::string folder;
    if (m_pInterface) {
        folder = TheModulePath().MakeAbsDir(m_pInterface->m_userConfig.m_strUserTemplateDir).str();
        // Adds a separator only when one is missing, and leaves an empty folder empty; a lone "/"
        // would point at the root directory.
        if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
            folder += '/';
    }
    m_Template.m_strFileName =
        CString((folder + CleanName(m_strName).str() + "." + kTemplateExtension).c_str());
    // Without a selected entry the template keeps the modality it had.
    if (m_nModalityIndex >= 0)
        m_Template.m_Modality.SetFromName(m_ModalityCombo.GetLBText(m_nModalityIndex));
    SortSeries();
    // The editor offers no control for the initial page: one that removing
    // pages left outside the pages goes back to the first page, or every
    // write of the template would be refused.
    if (m_Template.m_nInitialPage < 0 || m_Template.m_nInitialPage >= m_Template.m_Pages.GetSize())
        m_Template.m_nInitialPage = 0;

    const CArray<CTemplateSeries> &series = m_Template.m_Series;
    CString text;
    if (series.GetSize() < 1)
        return Refuse("There must be at least 1 study in the template.", "Invalid Template");
    // Comparing neighbours is enough because the studies are sorted with the same comparison:
    // "Chest" and "chest" are adjacent and count as duplicates.
    for (INT_PTR i = 1; i < series.GetSize(); ++i) {
        if (StrCmpNoCase(series[i].m_strName.GetString(), series[i - 1].m_strName.GetString()) == 0) {
            text.Format("Study names must be unique.\nCurrently there are two copies of \"%s\".  One must be "
                        "changed or removed.",
                        series[i].m_strName.GetString());
            return Refuse(text, "Invalid Template");
        }
    }
    if (m_Template.m_Pages.GetSize() < 1)
        return Refuse("There must be at least 1 page in the template.", "Invalid Template");
    // Pages refer to studies by name, so renaming a study breaks the reference just as removing it
    // does. The first missing name stops the save; a page that names no studies passes.
    for (const CTemplatePageEntry &page : m_Template.m_Pages) {
        for (const CString &name : page.m_SeriesNames) {
            bool member = false;
            for (const CTemplateSeries &one : series)
                member = member || one.m_strName == name;
            if (!member) {
                text.Format("The page \"%s\" has a reference to the study \"%s\" which is not a member of this "
                            "template.  It must be removed/fixed before this multi-page template may be saved.",
                            page.m_strUserPageName.GetString(), name.GetString());
                return Refuse(text, "Inconsistent Template");
            }
        }
    }
    if (StrCmpNoCase(m_strName.GetString(), "Default") == 0)
        return Refuse("A user template may NOT be named \"Default\".  Please choose a new name.",
                      "Invalid Template Name");
    // Looked up by cleaned name, the form the file name is built from, so names that differ as
    // typed can still meet. Without an interface there is nothing to collide with and the template
    // is accepted.
    const int known = m_pInterface ? m_pInterface->TemplateIndexFromCleanName(m_strName) : -1;
    if (known < 0)
        return CQTXDlg::OnOK();
    const CTemplateData &existing = m_pInterface->m_templates[known];
    if (existing.m_bFactoryTemplate)
        return Refuse("There is already a template from the factory with this name.  (note spaces and special "
                      "characters are ignored).  These templates may NOT be replaced.\nIf you want to make "
                      "modifications, please give it a new name.\n",
                      "Attempt to overwrite Factory Template");
    // Reached also when a listed user template is saved under its unchanged name. Any answer but
    // Yes returns to the editor.
    if (LibraryMessageBox(this,
                          "There is already a user template with this name (note spaces and special characters are "
                          "ignored).  If you procede this new version will overwrite it.\nDo you want to overwrite "
                          "the current template?",
                          "Overwrite template", MB_YESNO | MB_ICONINFORMATION) != IDYES)
        return;
    // The caller removes it only once the new file is safely written.
    m_strReplacedFile = existing.m_strFileName;
    CQTXDlg::OnOK();
}
