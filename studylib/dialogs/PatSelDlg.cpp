/*
 * Lets the user choose studies from a scanned folder and act on them. The constructor maps the
 * buttons to handlers; those that work on chosen studies begin with TakeChosen, which fills
 * m_Studies with objects the dialog owns until they are handed on or deleted. m_pDir is the
 * directory on display: the interface's own at first, m_SubDir once a sub-folder is entered.
 * Rescan brings directory, counts and list back in step after the files or the folder have
 * changed.
 */
#include "PatSelDlg.h"

#include <cstdio>

#include <QWidget>

#include "DialogOperations.h"
#include "DialogTemplates.h"
#include "EditMultiStudyDlg.h"
#include "LibraryMessageBox.h"
#include "MultiStdy.h"
#include "PrinterDC.h"
#include "PtStdy.h"
#include "QTXInterface_Private.h"
#include "SeriesPage.h"
#include "StudyListPrint.h"
#include "StudySaver.h"

namespace {
constexpr char kStateName[] = "PatSelDlg";
constexpr char kUserButtonKey[] = "UserDefButtonName";
constexpr char kInvalidStudyInfo[] = "Invalid Study Info";
constexpr char kFolderNotRead[] = "Folder Not Read";
}  // namespace

CPatSelDlg::CPatSelDlg(CQTXInterface_Private *iface, bool showSend, bool showUserButtons,
                       const std::vector<CUserDefButtonData> &userButtons, const CString &openCaption, CWnd *parent)
    : CQTXDlg(142, parent),
      m_bShowSend(showSend),
      m_bShowUserButtons(showUserButtons),
      m_strOpenCaption(openCaption),
      m_UserButtons(userButtons),
      m_pInterface(iface)
{
    RegisterLibraryDialogTemplates();
    // The default until OnInitDialog finds the label remembered from an earlier run.
    if (!m_UserButtons.empty())
        m_CurUserButton = m_UserButtons.front();
    // Without an interface OnInitDialog sets no directory and scans nothing, so m_pDir stays null
    // and the counts read 0.
    if (iface)
        m_RegStore.SetProfileOverride(iface->GetRegStateProgramName());
    m_strStateName = kStateName;
    m_RegStore.SetSubKey(kStateName);
    m_RegStore.AddString(kUserButtonKey, "");
    MapCommand(1025, [this] { OnDeleteAll(); });
    MapCommand(1024, [this] { OnDelete(); });
    MapCommand(1026, [this] { OnPrintList(); });
    MapCommand(1027, [this] { Rescan(); });
    MapCommand(3, [this] { OnSelectAll(); });
    MapCommand(1000, [this] { OnDir(); });
    MapCommand(1001, [this] { OnSaverDir(); });
    MapCommand(1028, [this] { OnArchive(); });
    MapCommand(1035, [this] { OnMakeMult(); });
    MapCommand(1036, [this] { OnUserDef(); });
    MapCommand(1037, [this] { OnSend(); });
    MapCommand(1017, [this] { OnUserButtonMenu(); });
}

// Studies still in m_Studies die with the dialog, so a caller that keeps them must take them out
// of the list first.
CPatSelDlg::~CPatSelDlg() { DeleteStudies(); }

void CPatSelDlg::DeleteStudies()
{
    for (CPtStdy *study : m_Studies)
        delete study;
    m_Studies.clear();
}

// When false, savers are looked for in the image folder: m_strSaverDir then follows m_strImageDir,
// and the saver folder controls are disabled.
bool CPatSelDlg::SeparateSaverFolder() const { return m_pInterface && m_pInterface->m_userConfig.m_nDiffSaverDir; }

void CPatSelDlg::DoDataExchange(CDataExchange *dx)
{
    CQTXDlg::DoDataExchange(dx);
    DDX_Control(dx, 1108, m_List);
    DDX_Text(dx, 1030, m_strImageDir);
    DDX_Text(dx, 1034, m_strFileCount);
    DDX_Text(dx, 1032, m_strFreeSpace);
    DDX_Text(dx, 1033, m_strStudyCount);
    DDX_Text(dx, 1031, m_strSaverDir);
}

BOOL CPatSelDlg::OnInitDialog()
{
    CWaitCursor wait;
    CQTXDlg::OnInitDialog();
    if (!m_UserButtons.empty()) {
        // A remembered label that no button carries leaves the first button current.
        const std::string remembered = m_RegStore.GetString(kUserButtonKey);
        for (const CUserDefButtonData &button : m_UserButtons)
            if (button.m_label == remembered)
                m_CurUserButton = button;
    }
    if (m_pInterface) {
        m_pDir = &m_pInterface->GetStudyDir();
        m_strImageDir = m_pInterface->m_strImageDir;
        m_strSaverDir = SeparateSaverFolder() ? m_pInterface->m_strSaverDir : m_strImageDir;
        // The interface's directory may still hold an earlier scan, which is shown as it is unless
        // the configuration asks for a scan each time or it has no studies.
        if (m_pInterface->m_userConfig.m_nAlwaysRescan || m_pDir->GetNumStudies() == 0)
            ScanFolder();
    }
    UpdateCounts();
    UpdateData(FALSE);
    m_List.InitColumns(m_pInterface);
    if (m_pDir)
        m_List.SetDir(m_pDir);
    for (int id : {1001, 1031})
        if (CWnd *item = GetDlgItem(id))
            item->EnableWindow(SeparateSaverFolder());
    if (CWnd *userDef = GetDlgItem(1036)) {
        userDef->SetWindowText(m_CurUserButton.m_label.c_str());
        userDef->ShowWindow(m_bShowUserButtons && !m_UserButtons.empty() ? SW_SHOW : SW_HIDE);
    }
    // With a single button there is nothing to choose between, so the menu button appears from two
    // on.
    if (CWnd *menu = GetDlgItem(1017))
        menu->ShowWindow(m_bShowUserButtons && m_UserButtons.size() >= 2 ? SW_SHOW : SW_HIDE);
    if (CWnd *open = GetDlgItem(IDOK))
        open->SetWindowText(m_strOpenCaption.GetString());
    if (CWnd *send = GetDlgItem(1037)) {
        send->EnableWindow(TRUE);
        send->ShowWindow(m_bShowSend ? SW_SHOW : SW_HIDE);
    }
    m_Layout.SetAnchor(1007, 6, 3);
    for (int id : {1000, 1001, 1224})
        m_Layout.SetAnchor(id, 3, 3);
    for (int id : {1030, 1031, 1032})
        m_Layout.SetAnchor(id, 2, 3);
    for (int id : {1225, 1033, 1226, 1034})
        m_Layout.SetAnchor(id, 5, 3);
    m_Layout.SetAnchor(1108, 6, 6);
    for (int id : {1036, 1017, 1037, 1035, 1028, 1025, 1024, 1026, 1027, 3, 1, 2, 9})
        m_Layout.SetAnchor(id, 5, 5);
    m_bLimitMinSize = true;
    // Set after the columns exist, since OnSize fits them from now on, and before
    // RestoreMaximized, so that a size change made there fits them too.
    m_bInitialised = true;
    RestoreMaximized();
    return TRUE;
}

void CPatSelDlg::OnSize(int width, int height)
{
    CQTXDlg::OnSize(width, height);
    if (m_bInitialised)
        m_List.FitColumns();
}

// Fills only the member texts; they reach the controls with the caller's next UpdateData(FALSE). A
// missing directory counts as 0 files and 0 studies.
void CPatSelDlg::UpdateCounts()
{
    m_strFileCount.Format("%d", m_pDir ? m_pDir->GetNumFiles() : 0);
    m_strStudyCount.Format("%d", m_pDir ? m_pDir->GetNumStudies() : 0);
    m_strFreeSpace.Empty();
}

// Needs m_pDir to be set; both callers test it first.
void CPatSelDlg::ScanFolder()
{
    m_pDir->SetAcceptSMV(TRUE);
    m_pDir->ScanDir(m_strImageDir.GetString(), m_strSaverDir.GetString());
    // A folder that cannot be listed is said so, not shown as one without studies.
    if (m_pDir->GetListingError())
        LibraryMessageBox(this, m_pDir->UnlistedText().c_str(), kFolderNotRead, MB_OK | MB_ICONEXCLAMATION);
}

void CPatSelDlg::Rescan()
{
    CWaitCursor wait;
    if (m_pDir)
        ScanFolder();
    UpdateCounts();
    // Given again even when the pointer is the same, because the scan has changed what the
    // directory holds.
    m_List.SetDir(m_pDir);
    UpdateData(FALSE);
}

bool CPatSelDlg::TakeChosen(CString &folder)
{
    CStringArray stale;
    m_List.GetSelectedStudies(m_Studies, folder, stale);
    if (stale.GetSize() == 0)
        return true;
    LibraryMessageBox(this, StaleSaverMessage(stale).GetString(), kInvalidStudyInfo, MB_OK | MB_ICONINFORMATION);
    // The rows no longer match the files, so the list is rebuilt before the user chooses again.
    Rescan();
    return false;
}

bool CPatSelDlg::CollectStudies()
{
    CString folder;
    if (!TakeChosen(folder))
        return true;
    if (!folder.IsEmpty()) {
        CWaitCursor wait;
        m_strImageDir = folder;
        // The sub-folder is scanned into the dialog's own directory object, so the interface's
        // directory and its stored image folder stay as they were.
        m_pDir = &m_SubDir;
        // A separate saver folder serves the sub-folders as well; otherwise the savers are sought
        // beside the images of the folder just entered.
        m_strSaverDir = SeparateSaverFolder() && m_pInterface ? m_pInterface->m_strSaverDir : m_strImageDir;
        Rescan();
        return true;
    }
    return false;
}

void CPatSelDlg::OnOK()
{
    if (CollectStudies())
        return;
    // With nothing chosen the dialog stays open. Otherwise m_Studies is the result the caller
    // picks up.
    if (!m_Studies.empty())
        CQTXDlg::OnOK();
}

void CPatSelDlg::SaveZoomState()
{
    // Written only when there are buttons, so that a run without them does not wipe the remembered
    // label.
    if (!m_UserButtons.empty())
        m_RegStore.SetString(kUserButtonKey, m_CurUserButton.m_label);
    CQTXDlg::SaveZoomState();
}

BOOL CPatSelDlg::OnNotify(int id, const NMLISTVIEW &notice)
{
    // A double click acts like the open button, so on a sub-folder it enters the folder instead of
    // closing the dialog.
    if (id == 1108 && notice.code == NM_DBLCLK) {
        OnOK();
        return TRUE;
    }
    return CQTXDlg::OnNotify(id, notice);
}

// Takes the chosen studies, asks once when there are several, then works through them one at a
// time and rescans. A single study is changed without a question here. A chosen sub-folder is
// ignored, since folder is not looked at after TakeChosen.
void CPatSelDlg::ChangeChosen(const char *title, int (CQTXInterface_Private::*operation)(CString),
                              int (CQTXInterface_Private::*withoutSaver)(CPtStdy &))
{
    CString folder;
    if (!TakeChosen(folder))
        return;
    if (m_Studies.size() > 1 &&
        LibraryMessageBox(this, "Are you sure?", title, MB_YESNO | MB_ICONINFORMATION) != IDYES)
        return;
    // Taken by reference so that the slot in m_Studies itself can be set to null.
    for (CPtStdy *&study : m_Studies) {
        const char *saver = study->GetSaverName();
        // A copy, because the study that supplied the name is deleted before the path is used.
        const CString path = saver ? saver : "";
        // A study listed without a saver is changed through its own files.
        if (path.IsEmpty()) {
            // Here the operation needs the living study object, so the delete comes after it, the
            // reverse of the order used for a study with a saver.
            if (m_pInterface)
                (m_pInterface->*withoutSaver)(*study);
            delete study;
            study = nullptr;
            continue;
        }
        // The study object holds no file open; it goes before the files do.
        delete study;
        // Cleared before the operation runs: should it throw, m_Studies still has this slot, and
        // the destructor would otherwise delete the study a second time.
        study = nullptr;
        if (m_pInterface)
            (m_pInterface->*operation)(path);
    }
    m_Studies.clear();
    Rescan();
}

void CPatSelDlg::OnDelete()
{
    ChangeChosen("Delete", &CQTXInterface_Private::DeleteDocument, &CQTXInterface_Private::DeleteStudyWithoutSaver);
}

void CPatSelDlg::OnArchive()
{
    ChangeChosen("Archive", &CQTXInterface_Private::ArchiveDocument, &CQTXInterface_Private::ArchiveStudyWithoutSaver);
}

// Works through the selection, so it shares OnDelete's question, stale saver check and rescan.
void CPatSelDlg::OnDeleteAll()
{
    OnSelectAll();
    OnDelete();
}

void CPatSelDlg::OnSelectAll() { m_List.SelectAllStudies(); }

void CPatSelDlg::PrintStudyList(CDC *dc)
{
    // Prints the whole directory, whatever is selected. The leading colons reach the free
    // function, which this method's name would otherwise hide.
    if (m_pDir)
        ::PrintStudyList(dc, *m_pDir);
}

void CPatSelDlg::OnPrintList()
{
    CPrintDialog dialog(FALSE, PD_NOSELECTION | PD_NOPAGENUMS | PD_USEDEVMODECOPIES | PD_HIDEPRINTTOFILE, nullptr);
    if (dialog.DoModal() != IDOK)
        return;
    std::unique_ptr<CDC> dc = dialog.GetPrinterDC();
    if (dc)
        PrintStudyList(dc.get());
}

// Choosing the starting folder again counts as no choice, which spares the callers a rescan. The
// result is also empty without an interface, so a caller that gets a folder may use m_pInterface
// untested.
CString CPatSelDlg::ChooseFolder(const CString &start)
{
    if (!m_pInterface)
        return CString();
    const CString chosen = m_pInterface->SelectDir(start, this);
    return chosen == start ? CString() : chosen;
}

void CPatSelDlg::OnDir()
{
    const CString chosen = ChooseFolder(m_strImageDir);
    if (chosen.IsEmpty())
        return;
    m_strImageDir = chosen;
    // Without a separate saver folder the saver path must move along, or the scan would look for
    // savers in the folder just left.
    if (!SeparateSaverFolder())
        m_strSaverDir = chosen;
    m_pInterface->m_strImageDir = chosen;
    Rescan();
    UpdateCounts();
    UpdateData(FALSE);
}

void CPatSelDlg::OnSaverDir()
{
    const CString chosen = ChooseFolder(m_strSaverDir);
    if (chosen.IsEmpty())
        return;
    m_strSaverDir = chosen;
    UpdateData(FALSE);
    m_pInterface->m_strSaverDir = chosen;
    Rescan();
}

void CPatSelDlg::RunOnChosen(const std::function<void(CStudyList &)> &operation)
{
    if (!CollectStudies() && m_pInterface) {
        CStudyList studies;
        for (CPtStdy *study : m_Studies)
            studies.Add(study);
        // The studies are only lent: they are deleted as soon as the operation returns, so it must
        // not keep pointers to them.
        operation(studies);
    }
    // Reached on the other paths too, so objects already collected do not linger when a sub-folder
    // was entered or a saver was stale.
    DeleteStudies();
}

void CPatSelDlg::OnUserDef()
{
    RunOnChosen([this](CStudyList &studies) { m_pInterface->RunUserDefProgStudies(m_CurUserButton, studies); });
}

void CPatSelDlg::OnSend()
{
    RunOnChosen([this](CStudyList &studies) { m_pInterface->SendStudies(studies); });
}

// Choosing an entry makes it current and relabels button 1036; its program runs only when that
// button is pressed.
void CPatSelDlg::OnUserButtonMenu()
{
    CMenu menu;
    // Command ids start at 1 because TrackPopupMenu gives 0 when the menu is dismissed. The third
    // button, index 2, has id 3 and is found again as 3 - 1.
    for (std::size_t i = 0; i < m_UserButtons.size(); ++i)
        menu.AppendMenu(MF_STRING, static_cast<int>(i) + 1, m_UserButtons[i].m_label.c_str());
    CPoint below;
    if (CWnd *button = GetDlgItem(1017); button && button->GetSafeWidget()) {
        const QPoint corner = button->GetSafeWidget()->mapToGlobal(button->GetSafeWidget()->rect().bottomLeft());
        below = CPoint(corner.x(), corner.y());
    }
    const int chosen = menu.TrackPopupMenu(below, this);
    if (chosen < 1 || chosen > static_cast<int>(m_UserButtons.size()))
        return;
    m_CurUserButton = m_UserButtons[static_cast<std::size_t>(chosen) - 1];
    if (CWnd *userDef = GetDlgItem(1036))
        userDef->SetWindowText(m_CurUserButton.m_label.c_str());
    // Stored at once, so the choice is remembered however the dialog is closed later.
    SaveZoomState();
    SaveWindowState();
}

// Needs at least one entry, which OnMakeMult checks. The first study becomes the multi-study and
// the rest are inserted in list order: with A, B and C, MakeMulti takes A, then the loop adds B
// and C. An entry is removed only after its study has been taken over, so a failure leaves the
// dialog holding just the studies not yet used.
void CPatSelDlg::CombineEntries(CEditMultiStudyDlg &dialog)
{
    CArray<CStudySeriesEntry> &entries = dialog.m_Entries;
    // A study whose file names a saver cannot carry is refused before
    // anything is written: the multi-study's saver would name missing files.
    for (const CStudySeriesEntry &entry : entries)
        CStudySaver::RequireCarriedNames(entry.m_pStudy, m_strSaverDir.str(), "CPatSelDlg::OnMakeMult");
    // Documents open on these savers are closed before the savers are rewritten below.
    for (const CStudySeriesEntry &entry : entries)
        if (m_pInterface && entry.m_pStudy && entry.m_pStudy->GetSaverName())
            m_pInterface->CloseDocumentIfOpen(entry.m_pStudy->GetSaverName());
    // Cuts a study's saver down to one page named after its series, before the study joins the
    // multi-study. A study without a saver is left as it is.
    auto writeSeriesPage = [](const CStudySeriesEntry &entry) {
        if (CStudySaver *saver = entry.m_pStudy->m_Saver) {
            CSeriesPageList pages;
            pages.ResetToOnePage(entry.m_strSeriesName.GetString());
            saver->SaveEverything(pages);
        }
    };
    writeSeriesPage(entries[0]);
    const char *saverFolder = m_strSaverDir == m_strImageDir ? nullptr : m_strSaverDir.GetString();
    // MakeMulti leaves the study with the caller when it fails: it stays an entry until then.
    std::unique_ptr<CMultiStdy> multi(MakeMulti(entries[0].m_pStudy, dialog.m_strTemplateName.GetString(), saverFolder));
    entries.RemoveAt(0);
    multi->m_Saver->SetStudyDesc(dialog.m_strStudyId.GetString());
    multi->m_Saver->m_Pages.ResetToOnePage("");
    multi->m_Saver->WriteStudyDesc();
    while (!entries.IsEmpty()) {
        writeSeriesPage(entries[0]);
        multi->InsertStudy(entries[0].m_pStudy, -1);
        entries.RemoveAt(0);
    }
    // The new study has to be in the list before it can be selected. The multi object is needed
    // until then and is freed on return; what was written to the folder remains.
    Rescan();
    m_List.SelectStudy(multi.get());
}

void CPatSelDlg::OnMakeMult()
{
    CEditMultiStudyDlg dialog(m_pInterface, m_pDir, &m_strImageDir, &m_strSaverDir, nullptr);
    CString folder;
    if (!TakeChosen(folder))
        return;
    // Ownership passes to the dialog's entries here, which is why m_Studies is then cleared
    // without deleting anything.
    for (CPtStdy *study : m_Studies) {
        CStudySeriesEntry entry;
        entry.m_pStudy = study;
        dialog.m_Entries.Add(entry);
    }
    m_Studies.clear();
    if (dialog.DoModal() != IDOK) {
        Rescan();
        return;
    }
    if (dialog.m_Entries.IsEmpty())
        return;
    try {
        CombineEntries(dialog);
    } catch (CException *e) {
        // Savers may be half rewritten: say what failed and show the folder as it now is.
        if (m_pInterface)
            ShowErrorDlg(*m_pInterface, "Error Making Multi-Study:", e);
        // The library's exceptions are caught by pointer and have to be released with Delete,
        // after the error box has used the text.
        e->Delete();
        Rescan();
    }
}
