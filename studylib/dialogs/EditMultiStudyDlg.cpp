/*
 * Lets the user assemble a multi-study: a list of studies, each assigned to a series of the chosen
 * template. m_Entries owns the studies, and the series index in an entry has meaning only against
 * m_Template, so a change of template is followed by a new match. Studies come in through
 * AddStudy, from the caller's entries or from the folder list, which leaves out those already
 * taken. After changes to the entries or the template, RefreshStudyList rebuilds the visible rows.
 * OnOK checks the assignments against the template and stores the template and series names for
 * the caller.
 */
#include "EditMultiStudyDlg.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "DialogTemplates.h"
#include "LibraryMessageBox.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "QTXInterface_Private.h"
#include "SettingsEditSeams.h"
#include "StudyInfo.h"
#include "StudySaver.h"
#include "StudyTypeDlg.h"
#include "WinApp.h"

namespace {
constexpr char kCreationError[] = "Multi-Study Creation Error";

// The application's message box: its caption is the application's name.
int ApplicationMessageBox(const char *text, UINT type)
{
    CWinApp *app = AfxGetApp();
    return LibraryMessageBox(nullptr, text, app ? app->GetAppName().c_str() : "", type);
}

std::string ImageCountText(const StudyInfo &info)
{
    // 120 images in 4 time slots read "120/4"; with one slot or none the text is just "120".
    char text[48];
    if (info.numTimeSlots > 1)
        std::snprintf(text, sizeof text, "%ld/%ld", static_cast<long>(info.numImages),
                      static_cast<long>(info.numTimeSlots));
    else
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(info.numImages));
    return text;
}
}  // namespace

CEditMultiStudyDlg::CEditMultiStudyDlg(CQTXInterface_Private *iface, CPtDirBase *dir, const CString *folder,
                                       const CString *saverFolder, CWnd *parent)
    : CQTXDlg(146, parent), m_pInterface(iface), m_pDir(dir)
{
    RegisterLibraryDialogTemplates();
    if (folder)
        m_strFolder = *folder;
    if (saverFolder)
        m_strSaverFolder = *saverFolder;
    MapCommand(1076, [this] { OnTemplateChanged(); });
    MapCommand(1077, [this] { OnModalityChanged(); });
    MapCommand(1080, [this] { OnAdd(); });
    MapCommand(1081, [this] { OnRemove(); });
    MapCommand(1084, [this] { OnUp(); });
    MapCommand(1085, [this] { OnDown(); });
    MapCommand(1099, [this] { AutoMatch(); });
    MapCommand(1030, [this] { OnEditTemplate(); });
}

CEditMultiStudyDlg::~CEditMultiStudyDlg()
{
    // Studies still listed are deleted whichever way the dialog ended, so a caller that keeps one
    // must first take it out of m_Entries or clear its pointer. No study may stand in two entries.
    for (CStudySeriesEntry &entry : m_Entries)
        delete entry.m_pStudy;
}

void CEditMultiStudyDlg::DoDataExchange(CDataExchange *dx)
{
    CQTXDlg::DoDataExchange(dx);
    DDX_Control(dx, 1077, m_ModalityBox);
    DDX_Control(dx, 1104, m_StudyList);
    DDX_Control(dx, 1029, m_FolderList);
    DDX_Control(dx, 1076, m_TemplateBox);
    DDX_Text(dx, 1016, m_strStudyId);
}

CTemplateData CEditMultiStudyDlg::SelectedTemplate() const
{
    // The box position is used directly as an index into m_Templates. FillTemplateBox adds both in
    // the same order, and the box must keep that order.
    const int selected = m_TemplateBox.GetCurSel();
    // No template offered at all: an empty one, so every entry shows "Unknown".
    if (selected < 0 || selected >= m_Templates.GetSize())
        return CTemplateData();
    return m_Templates[selected];
}

BOOL CEditMultiStudyDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    CWaitCursor wait;
    m_StudyList.DeleteAllItems();
    // The fractions add up to the full width: 400 gives 80, 100, 80, 40, 20, 40 and 40. They are
    // starting widths, since RefreshStudyList fits the columns to their contents later.
    const int w = m_StudyList.GetClientRect().Width();
    const std::pair<const char *, int> columns[] = {{"Template Series", w / 5}, {"Study", w / 4}, {"Patient", w / 5},
                                                    {"ID#", w / 10},           {"#Im", w / 20},   {"Date", w / 10},
                                                    {"Fmt", w / 10}};
    int column = 0;
    for (const auto &[heading, width] : columns)
        m_StudyList.InsertColumn(column++, heading, LVCFMT_LEFT, width);
    m_StudyList.SetExtendedStyle(m_StudyList.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);

    for (const enumLookUpStruct *row = modality_def_table; row->value != KVF_KEY_TABLE_END; ++row)
        m_ModalityBox.AddString(row->name);
    m_ModalityBox.SetCurSel(m_ModalityBox.FindStringExact(-1, m_Modality.GetName().c_str()));
    FillTemplateBox();
    // The configured template name is tried first, and the template recorded in a handed-in
    // multi-study then overrides it. A name that is not in the box leaves the selection alone.
    if (m_pInterface) {
        const int found = m_TemplateBox.FindStringExact(-1, m_pInterface->m_userConfig.m_strTemplateName.GetString());
        if (found != CB_ERR)
            m_TemplateBox.SetCurSel(found);
    }
    // The search stops at the first multi-study, even if it has no saver; later ones do not affect
    // the template or the study id.
    for (CStudySeriesEntry &entry : m_Entries) {
        if (!entry.m_pStudy || !entry.m_pStudy->IsMultiStdy())
            continue;
        if (CStudySaver *saver = entry.m_pStudy->m_Saver) {
            const int found = m_TemplateBox.FindStringExact(-1, saver->m_strTemplateName.GetString());
            if (found != CB_ERR)
                m_TemplateBox.SetCurSel(found);
            m_strStudyId = saver->m_strDescription;
        }
        break;
    }
    // Must be set before the AddStudy calls below, which look up and match series in m_Template.
    m_Template = SelectedTemplate();
    if (m_strStudyId.IsEmpty())
        m_strStudyId = m_Template.m_strName;
    // The modality handed in has filtered the box by now; with 0, FillTemplateBox offers the
    // templates of all modalities until the user picks one.
    m_Modality = CModalityEnum(0);

    // The entries are rebuilt through AddStudy, so multi-studies are split into their parts and
    // series indexes are worked out afresh. The copy is needed because AddStudy appends to
    // m_Entries itself. It shares the study pointers, whose ownership goes back into the new
    // entries.
    const CArray<CStudySeriesEntry> handedIn = m_Entries;
    m_Entries.RemoveAll();
    for (const CStudySeriesEntry &entry : handedIn)
        AddStudy(entry.m_pStudy);
    Rescan();
    RefreshStudyList();
    CountSeriesUse();
    if (m_pDir) {
        m_FolderList.SetTabStops({100, 160, 270, 320, 370});
        FillFolderList();
    }
    UpdateData(FALSE);
    return TRUE;
}

void CEditMultiStudyDlg::Rescan()
{
    if (!m_pDir)
        return;
    CWaitCursor wait;
    m_pDir->ScanDir(m_strFolder.GetString(), m_strSaverFolder.GetString(), 1);
    // A folder that cannot be listed is said so, not shown as one without studies.
    if (m_pDir->GetListingError())
        ApplicationMessageBox(m_pDir->UnlistedText().c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// Takes ownership of the study. A single study becomes one entry; a multi-study is taken apart,
// its parts are added by recursion, and the emptied container is deleted. A null study is ignored.
void CEditMultiStudyDlg::AddStudy(CPtStdy *study)
{
    if (!study)
        return;
    if (study->IsMultiStdy()) {
        std::unique_ptr<CPtStdy> multi(study);
        // An open document of this multi-study is closed before its parts are taken out.
        if (m_pInterface && multi->GetSaverName())
            m_pInterface->CloseDocumentIfOpen(multi->GetSaverName());
        // Removing part 0 moves the next one into its place, so index 0 serves for all of them.
        // Each part is detached before it is passed on, so that it does not belong to both the
        // container and an entry.
        while (multi->GetNumStudies() >= 1) {
            CPtStdy *sub = multi->GetStudy(0);
            multi->RemoveStudy(0);
            AddStudy(sub);
        }
        return;
    }
    CStudySeriesEntry entry;
    entry.m_pStudy = study;
    // A series name recorded on the first saved page is preferred to matching, so a saved
    // multi-study gets its assignments back if the template still has that name.
    CString recorded;
    if (study->m_Saver && study->m_Saver->m_Pages.GetCount() > 0)
        recorded = study->m_Saver->m_Pages.GetPage(0).studyName;
    entry.m_nSeriesIndex = recorded.IsEmpty() ? -1 : m_Template.SeriesIndexFromName(recorded);
    if (entry.m_nSeriesIndex < 0) {
        // The counts must be current, as they tell the matching which series are taken: uses of 2,
        // 0, 1 become TRUE, FALSE, TRUE. If nothing matches, the index stays negative, the row
        // shows "Unknown" and OnOK refuses it.
        CountSeriesUse();
        CArray<BOOL> assigned;
        for (std::int32_t use : m_SeriesUse)
            assigned.Add(use != 0);
        entry.m_nSeriesIndex = m_Template.MatchStudyToSeries(assigned, study);
    }
    m_Entries.Add(entry);
}

void CEditMultiStudyDlg::CountSeriesUse()
{
    // Entries with indexes 0, 0, 2 and -1 and a template of three series give 2, 0, 1. Unassigned
    // entries and indexes beyond the template's series are not counted.
    m_SeriesUse.assign(static_cast<std::size_t>(m_Template.m_Series.GetSize()), 0);
    for (const CStudySeriesEntry &entry : m_Entries)
        if (entry.m_nSeriesIndex >= 0 && entry.m_nSeriesIndex < static_cast<int>(m_SeriesUse.size()))
            ++m_SeriesUse[static_cast<std::size_t>(entry.m_nSeriesIndex)];
}

void CEditMultiStudyDlg::AutoMatch()
{
    // All assignments, including those chosen by hand, are dropped before the first match;
    // otherwise the old ones would still count as taken.
    for (CStudySeriesEntry &entry : m_Entries)
        entry.m_nSeriesIndex = -1;
    // Entries are matched in list order, each with the series taken by those before it marked, so
    // the order of the rows can change the outcome.
    for (CStudySeriesEntry &entry : m_Entries) {
        CountSeriesUse();
        CArray<BOOL> assigned;
        for (std::int32_t use : m_SeriesUse)
            assigned.Add(use != 0);
        entry.m_nSeriesIndex = m_Template.MatchStudyToSeries(assigned, entry.m_pStudy);
    }
    RefreshStudyList();
}

void CEditMultiStudyDlg::RefreshStudyList()
{
    CWaitCursor wait;
    // Read again from the box so that the indexes are shown against the template now selected.
    m_Template = SelectedTemplate();
    m_StudyList.DeleteAllItems();
    for (int i = 0; i < m_Entries.GetSize(); ++i) {
        const CStudySeriesEntry &entry = m_Entries[i];
        const bool known = entry.m_nSeriesIndex >= 0 && entry.m_nSeriesIndex < m_Template.m_Series.GetSize();
        m_StudyList.InsertItem(i, known ? m_Template.m_Series[entry.m_nSeriesIndex].m_strName.GetString() : "Unknown");
        StudyInfo info{};
        if (entry.m_pStudy)
            entry.m_pStudy->GetStdyInfo(&info);
        // The order must follow columns 1 to 6 set up in OnInitDialog; column 0 holds the series
        // name.
        const std::string texts[] = {info.description, info.patientName, info.patientId, ImageCountText(info),
                                     info.date,        info.typeName};
        for (int c = 0; c < 6; ++c)
            m_StudyList.SetItemText(i, c + 1, texts[c].c_str());
    }
    // This also moves the keyboard focus to the study list.
    m_StudyList.FitColumns();
}

void CEditMultiStudyDlg::FillTemplateBox()
{
    m_Templates.RemoveAll();
    // Modality 0 lets every template through. Otherwise the current template is kept by name even
    // if its modality differs, so changing the filter does not drop the selection.
    if (m_pInterface)
        for (const CTemplateData &templ : m_pInterface->m_templates)
            if (m_Modality.m_value == 0 || templ.m_Modality.m_value == m_Modality.m_value ||
                templ.m_strName == m_Template.m_strName)
                m_Templates.Add(templ);
    m_TemplateBox.ResetContent();
    for (const CTemplateData &templ : m_Templates)
        m_TemplateBox.AddString(templ.m_strName.GetString());
    int found = CB_ERR;
    for (int i = 0; i < m_Templates.GetSize() && found == CB_ERR; ++i)
        if (m_Templates[i].m_strName == m_Template.m_strName)
            found = i;
    // Falls back to the first template when the current name is not offered, and to no selection
    // when the list is empty.
    m_TemplateBox.SetCurSel(found != CB_ERR ? found : (m_Templates.IsEmpty() ? -1 : 0));
    UpdateData(FALSE);
}

void CEditMultiStudyDlg::FillFolderList()
{
    m_FolderList.ResetContent();
    if (!m_pDir)
        return;
    // The sort must come before the loop, because the positions stored with the lines refer to the
    // sorted order.
    m_pDir->SortStudies(m_nSortKey);
    for (int i = 0; i < m_pDir->GetNumStudies(); ++i) {
        // GetStudyAt hands over an object that the caller must delete; here it lives just long
        // enough to be compared and described.
        std::unique_ptr<CPtStdy> study(m_pDir->GetStudyAt(i));
        if (!study)
            continue;
        bool taken = false;
        for (const CStudySeriesEntry &entry : m_Entries)
            if (entry.m_pStudy && entry.m_pStudy->IsSameStudy(study.get()))
                taken = true;
        if (taken)
            continue;
        char line[CPtStdy::kIndexLineSize] = "";
        study->MakeIndexLine(line);
        // List rows and directory positions drift apart once a taken study is skipped: with study
        // 1 of 0 to 3 taken, rows 0, 1, 2 carry 0, 2, 3. OnAdd relies on the stored position.
        m_FolderList.SetItemData(m_FolderList.AddString(line), static_cast<std::uintptr_t>(i));
    }
    UpdateData(FALSE);
}

void CEditMultiStudyDlg::OnModalityChanged()
{
    const int selected = m_ModalityBox.GetCurSel();
    if (selected < 0)
        return;
    m_Modality.SetFromName(m_ModalityBox.GetLBText(selected).GetString());
    FillTemplateBox();
}

void CEditMultiStudyDlg::OnTemplateChanged()
{
    CWaitCursor wait;
    // Set before AutoMatch, which matches against m_Template; indexes from the former template
    // mean nothing in the new one. The study id is replaced by the new template's name.
    m_Template = SelectedTemplate();
    m_strStudyId = m_Template.m_strName;
    AutoMatch();
    RefreshStudyList();
    UpdateData(FALSE);
}

void CEditMultiStudyDlg::OnAdd()
{
    if (!m_pDir)
        return;
    const std::vector<int> selected = m_FolderList.GetSelItems();
    if (selected.empty())
        return;
    // All selected rows are fetched before Rescan, since their stored positions belong to the
    // directory list as it was when the box was filled. The new entries own the studies fetched.
    for (int row : selected)
        AddStudy(m_pDir->GetStudyAt(static_cast<int>(m_FolderList.GetItemData(row))));
    Rescan();
    RefreshStudyList();
    FillFolderList();
}

std::vector<int> CEditMultiStudyDlg::SelectedRows() const
{
    // Rows come out in ascending order, which OnRemove and PlaceBlock depend on.
    std::vector<int> rows;
    for (int i = m_StudyList.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = m_StudyList.GetNextItem(i, LVNI_SELECTED))
        rows.push_back(i);
    return rows;
}

void CEditMultiStudyDlg::OnRemove()
{
    const std::vector<int> rows = SelectedRows();
    // Going from the bottom up keeps the remaining row numbers valid while entries are removed.
    // The study is deleted first, as removing the entry would lose the pointer.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        delete m_Entries[*row].m_pStudy;
        m_Entries.RemoveAt(*row);
    }
    RefreshStudyList();
    FillFolderList();
}

// Moves the selected rows as one block, closing gaps between them. The rows must be ascending and
// not empty, since front() and back() are read; OnUp and OnDown check for the empty case.
void CEditMultiStudyDlg::PlaceBlock(const std::vector<int> &rows, bool up)
{
    std::vector<CStudySeriesEntry> block;
    for (int row : rows)
        block.push_back(m_Entries[row]);
    for (auto row = rows.rbegin(); row != rows.rend(); ++row)
        m_Entries.RemoveAt(*row);
    const int size = static_cast<int>(block.size());
    const int left = static_cast<int>(m_Entries.GetSize());
    // Positions count in the list after the block is removed. Rows 1 and 3 of six moved down give
    // min(3 - 2 + 2, 4) = 3, so the order becomes 0, 2, 4, 1, 3, 5. Rows 2 and 4 moved up start at
    // 1. The limits keep a block at either end in place.
    const int start = up ? std::max(rows.front() - 1, 0) : std::min(rows.back() - size + 2, left);
    for (int k = 0; k < size; ++k)
        m_Entries.InsertAt(start + k, block[static_cast<std::size_t>(k)]);
    RefreshStudyList();
    // The refresh rebuilt the rows and lost their selection; setting it again lets the user press
    // Up or Down repeatedly.
    for (int k = 0; k < size; ++k)
        m_StudyList.SetItemState(start + k, LVIS_SELECTED, LVIS_SELECTED);
}

void CEditMultiStudyDlg::OnUp()
{
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty())
        PlaceBlock(rows, true);
}

void CEditMultiStudyDlg::OnDown()
{
    const std::vector<int> rows = SelectedRows();
    if (!rows.empty())
        PlaceBlock(rows, false);
}

void CEditMultiStudyDlg::OnChooseSeries()
{
    const std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    // With several rows selected, just the topmost one is edited. The reference stays valid
    // because m_Entries is not changed in size while the dialog runs.
    CStudySeriesEntry &entry = m_Entries[rows.front()];
    const bool known = entry.m_nSeriesIndex >= 0 && entry.m_nSeriesIndex < m_Template.m_Series.GetSize();
    CStudyTypeDlg dialog(entry.m_pStudy, &m_Template, m_SeriesUse,
                         known ? m_Template.m_Series[entry.m_nSeriesIndex].m_strName : CString(), nullptr);
    if (dialog.DoModal() == IDOK) {
        entry.m_nSeriesIndex = m_Template.SeriesIndexFromName(dialog.m_strSeries);
        RefreshStudyList();
    }
}

BOOL CEditMultiStudyDlg::OnNotify(int id, const NMLISTVIEW &notice)
{
    if (id == 1104 && notice.code == NM_DBLCLK) {
        OnChooseSeries();
        return TRUE;
    }
    return CQTXDlg::OnNotify(id, notice);
}

void CEditMultiStudyDlg::OnOK()
{
    // Brings the typed study id into m_strStudyId before any check.
    UpdateData(TRUE);
    if (m_Entries.IsEmpty()) {
        LibraryMessageBox(this,
                          "Multistudies must contain at least 1 study.  If you wish to abandon the multistudy, please "
                          "press 'Cancel' instead of 'OK'",
                          kCreationError, MB_OK | MB_ICONERROR);
        return;
    }
    // The range check here is what allows the series lookup by index at the end of this method.
    for (const CStudySeriesEntry &entry : m_Entries) {
        if (entry.m_nSeriesIndex < 0 || entry.m_nSeriesIndex >= m_Template.m_Series.GetSize()) {
            ApplicationMessageBox("All series must have a type selected", MB_OK | MB_ICONERROR);
            return;
        }
    }
    // Violations for all series are gathered, so the user sees them in one message.
    std::string limits;
    for (int n = 0; n < m_Template.m_Series.GetSize(); ++n) {
        const CTemplateSeries &series = m_Template.m_Series[n];
        int count = 0;
        for (const CStudySeriesEntry &entry : m_Entries)
            count += entry.m_nSeriesIndex == n;
        char line[512];
        if (count < series.m_nMinSeries) {
            std::snprintf(line, sizeof line, "This template requires a minimum of %d studies of type '%s'\r\n",
                          series.m_nMinSeries, series.m_strName.GetString());
            limits += line;
        }
        // A maximum of 0 or less means no upper limit. With minimum 1 and maximum 2, three studies
        // add this line and none adds the one above.
        if (series.m_nMaxSeries > 0 && count > series.m_nMaxSeries) {
            std::snprintf(line, sizeof line, "This template requires a maximum of %d studies of type '%s'\r\n",
                          series.m_nMaxSeries, series.m_strName.GetString());
            limits += line;
        }
    }
    if (!limits.empty()) {
        LibraryMessageBox(this, limits.c_str(), kCreationError, MB_OK | MB_ICONERROR);
        return;
    }
    // Only patient names are compared, each with the first entry's. The break after a confirmed
    // difference means the question is asked once at most.
    StudyInfo first{};
    m_Entries[0].m_pStudy->GetStdyInfo(&first);
    for (const CStudySeriesEntry &entry : m_Entries) {
        StudyInfo info{};
        entry.m_pStudy->GetStdyInfo(&info);
        if (std::string(info.patientName) != first.patientName) {
            if (ApplicationMessageBox("Not all entries in have the same patient information\nDo you want to continue "
                                      "anyway?",
                                      MB_OKCANCEL | MB_ICONEXCLAMATION) != IDOK)
                return;
            break;
        }
    }
    m_strTemplateName = m_Template.m_strName;
    for (CStudySeriesEntry &entry : m_Entries)
        entry.m_strSeriesName = m_Template.m_Series[entry.m_nSeriesIndex].m_strName;
    CQTXDlg::OnOK();
}

void CEditMultiStudyDlg::OnEditTemplate()
{
    if (!m_pInterface)
        return;
    // The dialog works on a copy, so cancelling or a failed save leaves m_Template unchanged.
    CTemplateData edited = m_Template;
    CString replaced;
    if (RunMPTemplateEditDialog(*m_pInterface, edited, m_pInterface->m_templatePages, replaced, nullptr) != IDOK)
        return;
    CWaitCursor wait;
    // The edited template is written before the file it replaces goes; a
    // failed write is shown, the old file kept and the lists left as they were.
    if (m_pInterface->SaveEditedTemplate(edited, replaced) != 0)
        return;
    // The templates are read again before the box is filled, because FillTemplateBox copies them
    // from the interface.
    m_pInterface->ReadTemplates(m_pInterface->m_userConfig.m_strTemplateDir,
                                m_pInterface->m_userConfig.m_strUserTemplateDir);
    // Set first so that FillTemplateBox finds the edited template under its possibly new name and
    // selects it. AutoMatch follows because the series may have changed.
    m_Template = edited;
    FillTemplateBox();
    AutoMatch();
}
