/*
 * Lists the owner's locations, lets the user create, copy, edit, delete or filter them, and
 * returns the chosen names. m_Names carries data both ways: it holds the preselection on entry,
 * and OnOK replaces it with the selected rows. Commands that change locations go through the owner
 * by index, found from the row's name, and then FillList rebuilds the list. m_bOpened tells a
 * caller whether the dialog was closed by Open or by plain OK.
 */
#include "LocationSelectDlg.h"

#include <algorithm>

#include "DialogTemplates.h"
#include "LibraryMessageBox.h"
#include "QTXInterface_Private.h"

bool IsReadOnlyLocation(int connectionType) { return connectionType == CONTYPE_BRONDI_SERVER; }

CLocationSelectDlg::CLocationSelectDlg(CQTXInterface_Private *owner, const std::vector<std::string> &preselected,
                                       bool multiSelect, bool openMode, bool showReadOnly, bool showWriteOnly,
                                       CWnd *parent)
    : CQTXDlg(163, parent), m_bShowReadOnly(showReadOnly), m_bShowWriteOnly(showWriteOnly), m_Names(preselected),
      m_bMultiSelect(multiSelect), m_bOpenMode(openMode), m_pOwner(owner)
{
    RegisterLibraryDialogTemplates();
    MapCommand(1119, [this] { OnNew(); });
    MapCommand(1121, [this] { OnCopy(); });
    MapCommand(1120, [this] { OnEdit(); });
    MapCommand(1024, [this] { OnDelete(); });
    MapCommand(1122, [this] { OnOpen(); });
    MapCommand(1000, [this] { OnFilterChanged(); });
    MapCommand(1001, [this] { OnFilterChanged(); });
}

void CLocationSelectDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Control(dx, 1175, m_List);
    DDX_Check(dx, 1000, m_bShowReadOnly);
    DDX_Check(dx, 1001, m_bShowWriteOnly);
}

BOOL CLocationSelectDlg::OnInitDialog()
{
    CQTXDlg::OnInitDialog();
    // Clearing LVS_SINGLESEL is what permits several selected rows; OnOK tests the same flag
    // before accepting them.
    if (m_bMultiSelect)
        m_List.ModifyStyle(LVS_SINGLESEL, 0);
    if (CWnd *open = GetDlgItem(1122))
        open->ShowWindow(m_bOpenMode ? SW_SHOW : SW_HIDE);
    // Starting widths only: a client width of 400 gives two columns of 200, and FillList then
    // calls FitColumns.
    const int half = m_List.GetClientRect().Width() / 2;
    m_List.InsertColumn(0, "Name", LVCFMT_LEFT, half);
    m_List.InsertColumn(1, "Description", LVCFMT_LEFT, half);
    m_List.SetExtendedStyle(m_List.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_HEADERDRAGDROP);
    FillList();
    return TRUE;
}

// Rebuilds all rows and selects those whose names are in m_Names. That is the preselection or the
// result of the last OnOK, not the selection on screen just before the call.
void CLocationSelectDlg::FillList()
{
    m_List.DeleteAllItems();
    if (m_pOwner) {
        int row = 0;
        for (const CLocation &location : m_pOwner->m_locations) {
            // No location counts as write-only, so the second filter hides nothing.
            if (IsReadOnlyLocation(location.m_ConnectionType.m_value) && !m_bShowReadOnly)
                continue;
            m_List.InsertItem(row, location.m_strName.c_str());
            m_List.SetItemText(row, 1, location.m_strComment.c_str());
            if (std::find(m_Names.begin(), m_Names.end(), location.m_strName) != m_Names.end())
                m_List.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
            // Counts only the rows shown, so a row number is not an index into m_locations. With a
            // hidden read-only location at index 1, the location at index 2 is inserted at row 1.
            // Handlers therefore look locations up by name.
            ++row;
        }
    }
    // When no name matched, the first row is selected so that a filled list starts with a choice.
    if (m_List.GetItemCount() > 0 && m_List.GetSelectedCount() == 0)
        m_List.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    m_List.FitColumns();
}

std::string CLocationSelectDlg::FirstSelectedName() const
{
    const int row = m_List.GetNextItem(-1, LVNI_SELECTED);
    return row < 0 ? std::string() : m_List.GetItemText(row, 0).str();
}

void CLocationSelectDlg::OnNew()
{
    if (!m_pOwner)
        return;
    m_pOwner->NewLocation();
    FillList();
}

void CLocationSelectDlg::OnCopy() { RunOnFirstSelected(&CQTXInterface_Private::CopyLocation); }

void CLocationSelectDlg::OnEdit() { RunOnFirstSelected(&CQTXInterface_Private::EditLocation); }

// Shared by Copy and Edit, which act on the first selected row even when several are selected. No
// selection or no owner ends it early; a name the owner no longer knows skips the operation but
// still refreshes the list.
void CLocationSelectDlg::RunOnFirstSelected(void (CQTXInterface_Private::*operation)(int))
{
    const std::string name = FirstSelectedName();
    if (name.empty() || !m_pOwner)
        return;
    const int index = m_pOwner->LocationIndexFromName(name);
    if (index >= 0)
        (m_pOwner->*operation)(index);
    FillList();
}

void CLocationSelectDlg::OnDelete()
{
    if (!m_pOwner)
        return;
    // The names first: every deletion reads the list again and shifts the indexes.
    std::vector<std::string> names;
    for (int row = m_List.GetNextItem(-1, LVNI_SELECTED); row >= 0; row = m_List.GetNextItem(row, LVNI_SELECTED))
        names.push_back(m_List.GetItemText(row, 0).str());
    bool deleted = false;
    for (const std::string &name : names) {
        // Looked up afresh for each name; one that is no longer found is skipped.
        const int index = m_pOwner->LocationIndexFromName(name);
        if (index < 0)
            continue;
        m_pOwner->DeleteLocation(index);
        deleted = true;
    }
    if (deleted)
        FillList();
}

void CLocationSelectDlg::OnOpen()
{
    // Set before OnOK because that call may close the dialog; OnOK clears it again if the
    // selection is refused.
    m_bOpened = true;
    OnOK();
}

void CLocationSelectDlg::OnFilterChanged()
{
    // Brings the check boxes into the filter members first, since FillList reads the members and
    // not the controls.
    UpdateData(TRUE);
    FillList();
}

BOOL CLocationSelectDlg::OnNotify(int id, const NMLISTVIEW &notice)
{
    if (id != 1175 || notice.code != NM_DBLCLK)
        return CQTXDlg::OnNotify(id, notice);
    // A double click does what the mode's main button does, including the selection check in OnOK.
    if (m_bOpenMode)
        OnOpen();
    else
        OnOK();
    return TRUE;
}

void CLocationSelectDlg::OnOK()
{
    m_Names.clear();
    for (int row = m_List.GetNextItem(-1, LVNI_SELECTED); row >= 0; row = m_List.GetNextItem(row, LVNI_SELECTED))
        m_Names.push_back(m_List.GetItemText(row, 0).str());
    // One row is always accepted, two or more only with multi-selection, and none never.
    if (!m_Names.empty() && (m_Names.size() == 1 || m_bMultiSelect)) {
        CQTXDlg::OnOK();
        return;
    }
    LibraryMessageBox(this, "You must select a location before pressing OK", "Location Select Error",
                      MB_OK | MB_ICONERROR);
    // Without this reset, a refused Open followed by a successful OK would still be reported as
    // Open.
    m_bOpened = false;
}
