/*
 * Shows the rows that a location offers at one level and returns what the user wants done with a
 * selection of them. One modal run handles one level: Next and Previous change m_nLevel, keep the
 * displayed rows in m_ParentRows and close with IDOK, and RunLocationMatchDlg copies the outcome
 * into the run for its caller. Open, Transfer, Send and the user button first pass
 * ConfirmSelection, which collects rows into m_Results, expands them when a selection profile is
 * chosen and may start the multi-study step. The chosen profile is known by name in m_strProfile,
 * which follows the combo box.
 */
#include "LocationMatchDlg.h"

#include <QCursor>

#include <algorithm>
#include <initializer_list>

#include "BrondiException.h"
#include "DialogSeam.h"
#include "DialogTemplates.h"
#include "FilterDlg.h"
#include "LibraryMessageBox.h"
#include "LocationMultiStudyCreateDlg.h"
#include "PlannedStudies.h"
#include "QTXInterface_Private.h"
#include "SelectionProfile.h"
#include "Selector.h"
#include "WinDefs.h"

namespace {
enum ControlId : int {
    kLocationButton = 1174, kLocationText = 1175, kCounts = 1043, kProfileBox = 1018, kEdit = 1022, kNew = 1021,
    kSetDef = 1023, kShowUnmatched = 1019, kList = 1108, kHelpText = 1001, kUserDef = 1036, kUserMenu = 1017,
    kSend = 1037, kPrintList = 1026, kRescan = 1027, kTransfer = 1029, kDelete = 1024, kSelectAll = 3,
    kSearchField = 1202, kSearch = 1177, kAdvanced = 1176, kPrevious = 1106, kNext = 1105,
};
// The combo box entry for working without a profile. GetCurSelProfile compares the text, so a
// profile stored under this very name could not be chosen.
constexpr char kNone[] = "*None*";

// The step ConfirmSelection runs on a selection made with a profile; while none is installed, such
// a selection is accepted as it is.
CDialogSeam<int(CLocationMatchDlg &, int, CSelectionProfile &)> g_multiStudyStep;

// Shows an exception that left a handler under the lead-in, and deletes it.
template <class Owner>
void ShowCaught(Owner &owner, const char *leadIn, const char *where)
{
    // Throws the current exception again to sort it by type, which works only while a handler is
    // active: a call from outside a catch block would end the process. The exceptions are thrown
    // as pointers, so each one must be deleted after it has been shown.
    try {
        throw;
    } catch (CBrondiException *e) {
        owner.ShowErrorDlg(leadIn, e);
        e->Delete();
    } catch (CException *e) {
        owner.ShowErrorDlg(leadIn, e);
        e->Delete();
    } catch (...) {
        owner.ShowErrorDlg((CString(leadIn) + "\nUnknown Problem").GetString(),
                           (CString(where) + "No Further Information Available").GetString());
    }
}
}  // namespace

MultiStudyStep SetMultiStudyStep(MultiStudyStep step) { return g_multiStudyStep.Install(std::move(step)); }

// Lets the user arrange the collected rows into studies. Only OK stores a plan in the dialog;
// after a cancel m_Plan stays null, as ConfirmSelection set it, and the match dialog remains open.
int ArrangeMultiStudies(CLocationMatchDlg &dialog, int firstTerminalLevel, CSelectionProfile &profile)
{
    CLocationMultiStudyCreateDlg arrange(dialog.m_pInterface, dialog.m_Capability, firstTerminalLevel, &profile,
                                         &dialog.m_Results, &dialog);
    if (arrange.DoModal() != IDOK)
        return IDCANCEL;
    dialog.m_Plan = PlannedStudiesStep(arrange.m_List.m_Plan);
    return IDOK;
}

// Keeps the fields in display order, and ExpandNonTerm compares these lists whole, so the same
// fields in another order count as different.
std::vector<int> GetLevelDisplayFields(const CDirCapability &caps, int level)
{
    std::vector<int> fields;
    const CDirLevelCapability cap = caps.GetLevelCap(level);
    for (int i = 0; i < cap.GetNumDisplayFields(); ++i)
        fields.push_back(cap.GetDisplayFNum(i));
    return fields;
}

// The cached rows are kept as a pointer, so the caller's vector must live until the dialog is
// finished. A null pointer means there are none.
CLocationMatchDlg::CLocationMatchDlg(CQTXInterface_Private *owner, bool showSend, bool showUserButtons,
                                     const std::vector<CUserDefButtonData> &buttons, CSelector *selector, int level,
                                     const CMatch &query, const std::vector<CMatch> &parents,
                                     const std::vector<CMatch> *cached, bool canOpen, CWnd *parent)
    : CQTXDlg(1542, parent), m_pSelector(selector), m_nLevel(level), m_bShowSend(showSend),
      m_bShowUserButtons(showUserButtons), m_ParentRows(parents), m_Query(query), m_bCanOpen(canOpen),
      m_pCachedRows(cached), m_UserButtons(buttons), m_pInterface(owner)
{
    RegisterLibraryDialogTemplates();
    RegisterLocationMatchDialogTemplate();
    // The first button is current until OnInitDialog finds a stored choice.
    if (!m_UserButtons.empty())
        m_CurUserButton = m_UserButtons.front();
    m_RegStore.SetProfileOverride(owner->GetRegStateProgramName());
    m_strStateName = "LocationMatchDlg";
    m_RegStore.SetSubKey("LocationMatchDlg");
    m_RegStore.AddString("UserDefButtonName", "");
    m_Location = selector->GetLocation();

    MapCommand(kLocationButton, [this] { OnLocation(); });
    MapCommand(kTransfer, [this] {
        // The action is set only once the selection has been accepted; a refused one leaves the
        // dialog open. The base class's OnOK is called because this class's own would confirm
        // again and change the action to MATCH_OPEN.
        if (ConfirmSelection()) {
            m_nAction = MATCH_TRANSFER;
            CQTXDlg::OnOK();
        }
    });
    MapCommand(kSend, [this] {
        if (ConfirmSelection()) {
            m_nAction = MATCH_SEND;
            CQTXDlg::OnOK();
        }
    });
    MapCommand(kUserDef, [this] {
        if (ConfirmSelection()) {
            m_nAction = MATCH_USERDEF;
            CQTXDlg::OnOK();
        }
    });
    MapCommand(kNext, [this] { OnNext(); });
    MapCommand(kPrevious, [this] { OnPrevious(); });
    MapCommand(kSelectAll, [this] { OnSelectAll(); });
    MapCommand(kAdvanced, [this] { OnAdvancedSearch(); });
    MapNotifyCommand(kSearch, EN_CHANGE, [this] { OnSearchChanged(); });
    // The handlers that change or apply profiles run inside Guarded, so an exception becomes an
    // error dialog and does not escape into the event loop.
    MapCommand(kShowUnmatched, [this] { Guarded([this] { OnShowUnmatched(); }); });
    MapNotifyCommand(kProfileBox, CBN_SELCHANGE, [this] { Guarded([this] { OnProfileChanged(); }); });
    MapCommand(kNew, [this] { Guarded([this] { OnNewProfile(); }); });
    MapCommand(kEdit, [this] { Guarded([this] { OnEditProfile(); }); });
    MapCommand(kSetDef, [this] { OnSetDefault(); });
    // Deleting and rescanning can change the number of rows, so the counts and buttons are
    // refreshed afterwards.
    MapCommand(kDelete, [this] {
        m_List.DeleteSelected();
        UpdateControls();
    });
    MapCommand(kRescan, [this] {
        m_List.Rescan(nullptr);
        UpdateControls();
    });
    MapCommand(kUserMenu, [this] { OnUserButtonMenu(); });
}

void CLocationMatchDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Control(dx, kList, m_List);
    DDX_Text(dx, kLocationText, m_strLocation);
    DDX_Text(dx, kSearch, m_strSearch);
    DDX_Text(dx, kSearchField, m_strSearchField);
    DDX_Text(dx, kHelpText, m_strHelp);
    DDX_Check(dx, kShowUnmatched, m_bShowUnmatched);
}

void CLocationMatchDlg::Guarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        // Has to be called from inside this handler, because ShowCaught throws the current
        // exception again.
        ShowCaught(*m_pInterface, "Error applying selection profile:", "CLocationMatchDlg\n");
    }
}

BOOL CLocationMatchDlg::OnInitDialog()
{
    // The capabilities come first because the quick search, the buttons and the profile list below
    // all depend on them.
    m_pSelector->GetCapabilities(m_Capability);
    m_LevelCap = m_Capability.GetLevelCap(m_nLevel);
    CQTXDlg::OnInitDialog();
    if (!m_UserButtons.empty()) {
        // The last used button is stored by its label. If no button has that label any more, the
        // first one is used.
        const std::string stored = m_RegStore.GetString("UserDefButtonName");
        if (!stored.empty()) {
            m_CurUserButton = m_UserButtons.front();
            for (const CUserDefButtonData &button : m_UserButtons)
                if (button.m_label == stored) {
                    m_CurUserButton = button;
                    break;
                }
        }
    }
    for (int id : std::initializer_list<int>{1007})
        m_Layout.SetAnchor(id, 6, 3);
    for (int id : std::initializer_list<int>{kLocationButton, 1039, kProfileBox, kEdit, kNew, kSetDef, kShowUnmatched})
        m_Layout.SetAnchor(id, 3, 3);
    m_Layout.SetAnchor(kLocationText, 2, 3);
    m_Layout.SetAnchor(kCounts, 4, 3);
    m_Layout.SetAnchor(kList, 6, 6);
    for (int id : std::initializer_list<int>{kHelpText, 1008, kSearch})
        m_Layout.SetAnchor(id, 6, 5);
    for (int id : std::initializer_list<int>{IDHELP, kPrevious, kSearchField})
        m_Layout.SetAnchor(id, 3, 5);
    for (int id : std::initializer_list<int>{kTransfer, IDOK, kRescan, kSelectAll, kPrintList, IDCANCEL, kDelete, kSend, kUserDef, kUserMenu,
                   kNext, kAdvanced})
        m_Layout.SetAnchor(id, 5, 5);
    const auto item = [this](int id) { return GetDlgItem(id); };
    const auto show = [&](int id, bool on) {
        if (CWnd *w = item(id))
            w->ShowWindow(on ? SW_SHOW : SW_HIDE);
    };
    const auto enable = [&](int id, bool on) {
        if (CWnd *w = item(id))
            w->EnableWindow(on);
    };
    enable(IDOK, m_bCanOpen);
    m_bLimitMinSize = true;
    show(kPrintList, false);
    m_strLocation.Format("%s - %s", m_Location.GetName().c_str(), m_Location.m_strComment.c_str());
    m_Results.clear();
    // The order matters: the combo box needs its entries before a name can be selected, and
    // SetUpList takes the profile from the combo box. The name itself was set by
    // RunLocationMatchDlg before the dialog opened.
    FillProfileCombo();
    SelectProfileName(m_strProfile);

    try {
        SetUpList();
    } catch (...) {
        // A list that cannot be set up does not close the dialog: the error is shown and the user
        // can still choose another location or cancel. The rest of the setup is skipped, and
        // m_bInitialised stays false.
        ShowCaught(*m_pInterface, "Error opening location dialog:", "");
        UpdateData(FALSE);
        return TRUE;
    }
    SetWindowText(m_pSelector->GetWindowTitle(m_nLevel).c_str());
    BOOL focusDefault = TRUE;
    if (m_LevelCap.GetNumQuickSearchFields() > 0) {
        m_strSearchField = m_Capability.GetField(m_LevelCap.GetQuickSearchFNum(0)).GetName().c_str();
        if (CWnd *edit = item(kSearch))
            edit->SetFocus();
        // By the MFC convention, FALSE tells the caller that the focus has already been set, here
        // to the search field.
        focusDefault = FALSE;
    } else {
        show(kSearchField, false);
        show(kSearch, false);
        show(kAdvanced, false);
    }
    const bool userButtons = m_bShowUserButtons && !m_UserButtons.empty();
    // Level 0 works as a search form without a list: its rows and the buttons acting on them are
    // hidden, and a help text takes their place. The deeper levels hide the help text instead.
    if (m_nLevel != 0) {
        show(kHelpText, false);
        enable(kDelete, m_pSelector->CanDeleteRemote());
        m_UserButtonMenu = CMenu();
        // Menu ids start at 1 because 0 is the answer when the menu is closed without a choice.
        for (std::size_t i = 0; i < m_UserButtons.size(); ++i)
            m_UserButtonMenu.AppendMenu(MF_STRING, static_cast<int>(i) + 1, m_UserButtons[i].m_label.c_str());
        SetDlgItemText(kUserDef, m_CurUserButton.m_label.c_str());
        show(kUserDef, userButtons);
        // With a single user button there is nothing to choose from, so its menu appears only from
        // two on.
        show(kUserMenu, m_bShowUserButtons && m_UserButtons.size() >= 2);
        enable(kSend, true);
        show(kSend, m_bShowSend);
    } else {
        for (int id : std::initializer_list<int>{kList, kTransfer, kPrintList, kRescan, kSelectAll, IDOK, kDelete, kCounts, kUserDef, kUserMenu,
                       kSend})
            show(id, false);
        const int n = m_LevelCap.GetNumQuickSearchFields();
        if (n == 0)
            m_strHelp = "Please press 'next' to select from studies available, 'Location' to choose a new location "
                        "or 'Cancel' to abort.";
        else if (n == 1)
            m_strHelp.Format("You may enter a partial '%s' in the box at the bottom of the screen then hit next (or "
                             "enter) to select from studies available.\r\n\r\nYou may also press 'Location' to choose "
                             "a new location or 'Cancel' to abort.",
                             m_strSearchField.GetString());
        else
            m_strHelp.Format("    You may enter a partial '%s' in the box at the bottom of the screen then hit next "
                             "(or enter) to select from studies available.  The 'Advanced search' button allows "
                             "adding more search criteria.\r\n\r\n    Press 'Location' to choose a new location or "
                             "'Cancel' to abort.",
                             m_strSearchField.GetString());
    }
    UpdateData(FALSE);
    UpdateSearchText();
    m_List.FitColumns();
    UpdateControls();
    const CWnd *next = item(kNext);
    // Enter goes one level deeper where that is possible and opens the selection on the last
    // level.
    SetDefID(next && next->IsWindowEnabled() ? kNext : IDOK);
    // From here on OnSize fits the columns; earlier size changes find the list not yet filled.
    m_bInitialised = true;
    RestoreMaximized();
    return focusDefault;
}

void CLocationMatchDlg::SetUpList()
{
    // Initializes the list afresh with the profile now selected in the combo box, so callers must
    // update the combo box first.
    m_List.Initialize(m_pInterface, m_pSelector, m_nLevel, m_ParentRows, m_pCachedRows, GetCurSelProfile(),
                      m_bShowUnmatched != 0);
}

void CLocationMatchDlg::OnSize(int width, int height)
{
    CQTXDlg::OnSize(width, height);
    if (m_bInitialised)
        m_List.FitColumns();
}

void CLocationMatchDlg::SaveZoomState()
{
    // The label is stored, not the position, so the choice survives a reordered button list.
    if (!m_UserButtons.empty())
        m_RegStore.SetString("UserDefButtonName", m_CurUserButton.m_label);
    CQTXDlg::SaveZoomState();
}

void CLocationMatchDlg::OnSearchChanged()
{
    if (m_LevelCap.GetNumQuickSearchFields() <= 0)
        return;
    // Each change of the text goes straight into m_Query, so Next and the other actions need not
    // read the field again.
    m_strSearch = GetDlgItemText(kSearch);
    const int field = m_LevelCap.GetQuickSearchFNum(0);
    // The query may be shorter than the field number: field 4 in a query of three fields makes it
    // five long.
    if (field >= m_Query.GetNumFields())
        m_Query.SetNumFields(field + 1);
    CMatchValue value = m_Query.GetField(field);
    // A field not used before has no type yet, so it takes the type the location declares before
    // the text is converted.
    if (value.GetType() == FIELD_TYPE_UNKNOWN && field < m_Capability.GetNumFields())
        value.SetType(m_Capability.GetField(field).GetType());
    value.SetFromText(m_strSearch.GetString());
    m_Query.SetField(field, value);
}

// Shows m_Query in the controls, the opposite of OnSearchChanged. The field holds only the first
// quick search value; asterisks around the button's caption show that another quick search field
// is set too. With three such fields and only the second set, the field is empty and the caption
// reads "* Advanced Search *".
void CLocationMatchDlg::UpdateSearchText()
{
    m_strSearch.Empty();
    CString caption = "Advanced Search";
    const int n = m_LevelCap.GetNumQuickSearchFields();
    if (n > 0) {
        const int primary = m_LevelCap.GetQuickSearchFNum(0);
        if (primary < m_Query.GetNumFields() && m_Query.GetField(primary).IsSet())
            m_strSearch = m_Query.GetField(primary).GetText().c_str();
        if (n >= 2)
            for (int i = 1; i < n; ++i) {
                const int f = m_LevelCap.GetQuickSearchFNum(i);
                if (f < m_Query.GetNumFields() && m_Query.GetField(f).IsSet())
                    caption = "* Advanced Search *";
            }
    }
    SetDlgItemText(kAdvanced, caption);
    UpdateData(FALSE);
}

void CLocationMatchDlg::OnAdvancedSearch()
{
    CFilterDlg filter(&m_Query, &m_Capability, m_nLevel, nullptr);
    if (filter.DoModal() == IDOK) {
        // The query is replaced only after OK, so cancelling the filter keeps the old conditions.
        m_Query = filter.m_Query;
        UpdateSearchText();
    }
}

void CLocationMatchDlg::UpdateControls()
{
    const int levels = m_Capability.GetNumLevels();
    if (CWnd *w = GetDlgItem(kPrevious))
        w->EnableWindow(m_nLevel > 0);
    // With three levels, Next is enabled on levels 0 and 1 and disabled on level 2.
    if (CWnd *w = GetDlgItem(kNext))
        w->EnableWindow(m_nLevel < levels - 1);
    CSelectionProfile *profile = m_List.GetProfile();
    // Editing needs only a chosen profile, while the box for unmatched rows also needs rules for
    // this level, since without them no row is filtered out.
    const bool chosen = m_strProfile != kNone && m_pInterface->SelectionProfileIndexFromName(m_strProfile) >= 0;
    const bool profiled = profile && profile->LevelHasRules(m_nLevel);
    if (CWnd *w = GetDlgItem(kShowUnmatched))
        w->EnableWindow(profiled);
    if (CWnd *w = GetDlgItem(kEdit))
        w->EnableWindow(chosen);
    CString counts;
    // With rules the text gives both numbers, for example "Displayed/Matched:12/40" when 28 of 40
    // rows are held back; without them the total is enough.
    if (profiled)
        counts.Format("Displayed/Matched:%d/%d", m_List.GetShownCount(), m_List.GetRowCount());
    else
        counts.Format("Matched:%d", m_List.GetRowCount());
    SetDlgItemText(kCounts, counts);
}

void CLocationMatchDlg::CollectSelection()
{
    m_List.GetSelectedRows(m_Results);
    // Level 0 has no visible rows, so the query itself serves as the one selected row and the
    // search can go deeper from it.
    if (m_Results.empty() && m_nLevel == 0)
        m_Results.push_back(m_Query);
    else
        CopyQuickSearchValues();
}

void CLocationMatchDlg::CopyQuickSearchValues()
{
    for (CMatch &row : m_Results)
        for (int i = 0; i < m_LevelCap.GetNumQuickSearchFields(); ++i) {
            const int field = m_LevelCap.GetQuickSearchFNum(i);
            // Copies only fields present on both sides; a shorter row is not lengthened.
            if (field < row.GetNumFields() && field < m_Query.GetNumFields())
                row.SetField(field, m_Query.GetField(field));
        }
}

void CLocationMatchDlg::RemoveRowsByTerm(int term)
{
    m_Results.erase(std::remove_if(m_Results.begin(), m_Results.end(),
                                   [term](const CMatch &row) { return row.GetTerm() == term; }),
                    m_Results.end());
}

void CLocationMatchDlg::OnNext()
{
    const int levels = m_Capability.GetNumLevels();
    if (m_nLevel >= levels - 1)
        return;
    m_nAction = MATCH_NEXT;
    CollectSelection();
    // Terminal rows have nothing below them. Level 0 is left out because its row may be the query
    // itself.
    if (m_nLevel > 0)
        RemoveRowsByTerm(MATCH_TERMINAL);
    // When only terminal rows were selected, nothing remains to search below, and the dialog stays
    // as it is.
    if (m_Results.empty() && m_nLevel != 0)
        return;
    m_nLevel = std::min(m_nLevel + 1, levels - 1);
    // The displayed rows, not just the selected ones, become the parent rows handed back; the
    // selected ones are in m_Results.
    m_List.GetDisplayedRows(m_ParentRows);
    // Changing levels skips ConfirmSelection, so no profile expansion and no study arranging
    // happen here.
    CQTXDlg::OnOK();
}

void CLocationMatchDlg::OnPrevious()
{
    // Going back needs no selection, so unlike OnNext there is no test for empty results.
    if (m_nLevel <= 0)
        return;
    m_nAction = MATCH_PREVIOUS;
    CollectSelection();
    m_nLevel -= 1;
    m_List.GetDisplayedRows(m_ParentRows);
    CQTXDlg::OnOK();
}

void CLocationMatchDlg::OnOK()
{
    if (ConfirmSelection()) {
        m_nAction = MATCH_OPEN;
        CQTXDlg::OnOK();
    }
}

void CLocationMatchDlg::OnDoubleClick()
{
    CollectSelection();
    if (m_Results.empty())
        return;
    // The first selected row decides. One that can be expanded leads to the next level; a terminal
    // one is opened, or transferred when the caller does not allow opening.
    if (m_Results.front().GetTerm() != MATCH_TERMINAL)
        OnNext();
    else if (m_bCanOpen)
        OnOK();
    else if (ConfirmSelection()) {
        m_nAction = MATCH_TRANSFER;
        CQTXDlg::OnOK();
    }
}

BOOL CLocationMatchDlg::OnNotify(int id, const NMLISTVIEW &notice)
{
    if (id != kList)
        return CQTXDlg::OnNotify(id, notice);
    if (notice.code == NM_DBLCLK) {
        OnDoubleClick();
        return TRUE;
    }
    if (notice.code == NM_RCLICK) {
        // The list passes a right click on only after a rule was saved.
        Guarded([this] {
            if (CSelectionProfile *profile = m_List.GetProfile()) {
                const std::string name = profile->m_strName;
                // Refilling the combo box loses its selection, so the profile is selected again by
                // name before the list is set up with it.
                FillProfileCombo();
                SelectProfileName(name);
                SetUpList();
                UpdateControls();
            }
        });
        return TRUE;
    }
    return CQTXDlg::OnNotify(id, notice);
}

void CLocationMatchDlg::OnSelectAll()
{
    // Rows already selected are skipped, so they are not set a second time.
    for (int i = 0; i < m_List.GetItemCount(); ++i)
        if (!(m_List.GetItemState(i, LVIS_SELECTED) & LVIS_SELECTED))
            m_List.SetItemState(i, LVIS_SELECTED, LVIS_SELECTED);
    m_List.SetFocus();
}

void CLocationMatchDlg::OnLocation()
{
    bool open = false;
    // The new location is not shown in this dialog. It closes with MATCH_LOCATION, and the caller
    // has to act on that; without a choice the dialog goes on unchanged.
    if (m_pInterface->ChooseLocation(false, true, &open, nullptr)) {
        m_nAction = MATCH_LOCATION;
        CQTXDlg::OnOK();
    }
}

// Prepares m_Results for an action and tells whether it may go ahead. Without a profile, rows that
// are not terminal are simply dropped: of three selected rows with one such row, two remain. With
// a profile they are searched down to terminal rows, and then the installed step may still refuse.
// False means that nothing usable was selected or the user cancelled.
bool CLocationMatchDlg::ConfirmSelection()
{
    int firstLevel = m_nLevel;
    CollectSelection();
    CSelectionProfile *profile = GetCurSelProfile();
    if (profile)
        ExpandNonTerm(firstLevel);
    else
        RemoveRowsByTerm(MATCH_NOT_TERMINAL);
    // Clears a plan left by an earlier attempt, so that an action without the study step does not
    // return an old one.
    m_Plan = nullptr;
    if (m_Results.empty())
        return false;
    if (!profile)
        return true;
    MultiStudyStep step = g_multiStudyStep.Get();
    if (!step)
        return true;
    return step(*this, firstLevel, *profile) == IDOK;
}

// Replaces rows that are not terminal by the terminal rows below them, level by level. firstLevel
// becomes the level of the first terminal row found. It is -1 when there is none, but then
// m_Results is empty and ConfirmSelection stops before using it.
void CLocationMatchDlg::ExpandNonTerm(int &firstLevel)
{
    CWaitCursor wait;
    std::vector<CMatch> work = m_Results, collected;
    int rejected = 0;
    bool found = false;
    firstLevel = -1;
    std::vector<int> firstFields;
    CSelectionProfile *profile = GetCurSelProfile();
    for (int level = m_nLevel; !work.empty();) {
        const std::vector<int> fields = GetLevelDisplayFields(m_Capability, level);
        std::vector<CMatch> keep;
        for (const CMatch &row : work) {
            if (row.GetTerm() == MATCH_NOT_TERMINAL) {
                keep.push_back(row);
                continue;
            }
            if (!found) {
                found = true;
                firstLevel = level;
                firstFields = fields;
            }
            // The collected rows must all have the same display fields. If row A is terminal on
            // level 1 and row B leads to terminal rows on level 2, those are taken only when both
            // levels show the same fields; otherwise each is counted as rejected.
            if (fields == firstFields)
                collected.push_back(row);
            else
                ++rejected;
        }
        // Only the rows still to be expanded go on to the next search; the terminal ones are done.
        work = keep;
        if (work.empty())
            break;
        if (level + 1 >= m_Capability.GetNumLevels())
            break;  // nothing deeper to search: the rows stay unexpanded
        ++level;
        std::vector<CMatch> results;
        try {
            // One search covers all remaining parent rows, so a failure affects all of them.
            m_pSelector->Search(level, work, results);
        } catch (CBrondiException *e) {
            CString where;
            where.Format("%s::%d", "CLocationMatchDlg::ExpandNonTerm", 838);
            e->AddContext(where, "Error Opening Remote Location", "");
            m_pInterface->ShowErrorDlg("Error opening study", e);
            e->Delete();
            // A failed search counts as one without results: the loop ends, but terminal rows
            // collected before it are kept.
            results.clear();
        } catch (CException *e) {
            m_pInterface->ShowErrorDlg("Error opening Remote Location", e);
            e->Delete();
            results.clear();
        } catch (...) {
            m_pInterface->ShowErrorDlg("Error opening Remote Location",
                                       "CLocationMatchDlg::ExpandNonTerm\nNo Further Information Available");
            results.clear();
        }
        std::vector<CMatch> labelled;
        for (CMatch &row : results) {
            // The text is set anew from the profile's rules, and a row that gets no study id is
            // dropped. The profile therefore also filters what an expansion may bring in.
            row.SetText("");
            if (profile)
                row.SetText(profile->GetRuleStudyId(level, row));
            if (!row.GetText().empty())
                labelled.push_back(row);
        }
        work = labelled;
    }
    // Rows that could not be expanded are not in the collected list, so they take no part in the
    // action.
    m_Results = collected;
    if (rejected > 0) {
        CString text;
        text.Format("Warning - %d entries could not be automatically expanded because they were not compatible "
                    "with the selection profile",
                    rejected);
        LibraryMessageBox(this, text, "Auto expansion warning", MB_ICONEXCLAMATION);
    }
}

// Finds the profile by the name selected in the combo box and updates m_strProfile on the way.
// Null means no profile is chosen or the name is no longer known. The result points into the
// interface's own list, so it should be fetched again after profiles have been saved.
CSelectionProfile *CLocationMatchDlg::GetCurSelProfile()
{
    auto *box = dynamic_cast<CComboBox *>(GetDlgItem(kProfileBox));
    if (box && box->GetCurSel() >= 0)
        m_strProfile = box->GetLBText(box->GetCurSel()).str();
    const int index = m_pInterface->SelectionProfileIndexFromName(m_strProfile);
    if (m_strProfile == kNone || index < 0)
        return nullptr;
    return &m_pInterface->m_selectionProfiles[static_cast<std::size_t>(index)];
}

void CLocationMatchDlg::FillProfileCombo()
{
    auto *box = dynamic_cast<CComboBox *>(GetDlgItem(kProfileBox));
    if (!box)
        return;
    box->ResetContent();
    box->AddString(kNone);
    for (const CSelectionProfile &profile : m_pInterface->m_selectionProfiles)
        if (profile.IsCompatible(m_Capability))
            box->AddString(profile.m_strName.c_str());
}

void CLocationMatchDlg::SelectProfileName(const std::string &name)
{
    auto *box = dynamic_cast<CComboBox *>(GetDlgItem(kProfileBox));
    if (!box)
        return;
    int index = box->FindStringExact(-1, name.c_str());
    // A remembered profile may be missing from the list, for example because it does not fit this
    // location; the first entry then takes its place, and m_strProfile is changed to match.
    if (index < 0)
        index = 0;
    box->SetCurSel(index);
    m_strProfile = box->GetLBText(index).str();
    UpdateControls();
}

void CLocationMatchDlg::OnProfileChanged()
{
    SetUpList();
    UpdateControls();
}

void CLocationMatchDlg::OnShowUnmatched()
{
    // Brings the box's new state into m_bShowUnmatched before it is passed on. The list gets only
    // the profile and this setting, without the full setup that a change of profile causes.
    UpdateData(TRUE);
    m_List.SetSelProfile(GetCurSelProfile(), m_bShowUnmatched != 0);
    UpdateControls();
}

void CLocationMatchDlg::OnNewProfile()
{
    CSelectionProfile profile;
    // A new profile starts from the template in the user's settings. If no template has that name,
    // the profile keeps the template it was constructed with.
    profile.m_strTemplateName = m_pInterface->m_userConfig.m_strTemplateName.str();
    profile.SyncWithCapabilities(m_Capability);
    const int templ = m_pInterface->TemplateIndexFromName(profile.m_strTemplateName.c_str());
    if (templ >= 0)
        profile.m_Template = m_pInterface->m_templates.GetData()[templ];
    std::string saved;
    // A result of 0 means saved. The name comes back separately because the user may change it in
    // the editor, and the combo box must select the name now in use.
    if (m_pInterface->EditSelectionProfile(profile, m_nLevel, &saved, this) == 0) {
        FillProfileCombo();
        SelectProfileName(saved);
        SetUpList();
        UpdateControls();
    }
}

void CLocationMatchDlg::OnEditProfile()
{
    CSelectionProfile *chosen = GetCurSelProfile();
    if (!chosen)
        return;
    // The editor works on a copy, so cancelling leaves the stored profile as it was, without the
    // adjustment to this location's capabilities.
    CSelectionProfile copy = *chosen;
    copy.SyncWithCapabilities(m_Capability);
    std::string saved;
    if (m_pInterface->EditSelectionProfile(copy, m_nLevel, &saved, this) == 0) {
        FillProfileCombo();
        SelectProfileName(saved);
        SetUpList();
        UpdateControls();
    }
}

void CLocationMatchDlg::OnSetDefault()
{
    // A location missing from the interface's list has nowhere to keep a default, so nothing
    // happens. Without a chosen profile an empty name is passed.
    const int index = m_pInterface->LocationIndexFromName(m_Location.GetName());
    if (index < 0)
        return;
    CSelectionProfile *chosen = GetCurSelProfile();
    m_pInterface->LocationSetSelProfile(index, chosen ? chosen->m_strName : std::string());
}

void CLocationMatchDlg::OnUserButtonMenu()
{
    // When m_TrackMenu is set it supplies the choice in place of the popup menu. The result is a
    // menu id counted from 1, so 2 selects the button at index 1; 0 or a number past the end
    // changes nothing.
    const int k = m_TrackMenu ? m_TrackMenu(m_UserButtonMenu)
                              : m_UserButtonMenu.TrackPopupMenu(CPoint(QCursor::pos().x(), QCursor::pos().y()), this);
    if (k <= 0 || static_cast<std::size_t>(k) > m_UserButtons.size())
        return;
    m_CurUserButton = m_UserButtons[static_cast<std::size_t>(k - 1)];
    SetDlgItemText(kUserDef, m_CurUserButton.m_label.c_str());
    // Stored at once, so the chosen button is remembered even if the dialog is then cancelled.
    SaveZoomState();
    SaveWindowState();
}

// Runs the dialog for one level and moves its state in and out of the run. The cached rows are
// passed by address and only when the run has some.
int RunLocationMatchDlg(CQTXInterface_Private &owner, CLocationMatchRun &run)
{
    CLocationMatchDlg dialog(&owner, run.showSend, run.showUserDef, owner.m_userDefButtons, run.selector.get(),
                             run.level, run.query, run.parentRows, run.haveCachedRows ? &run.cachedRows : nullptr,
                             run.canOpen, run.parent);
    // Set before DoModal because OnInitDialog selects this name in the combo box.
    dialog.m_strProfile = run.profile;
    const int result = static_cast<int>(dialog.DoModal());
    // The profile name is handed back even after a cancel; the other values change only with IDOK,
    // so a cancelled run keeps its level, query and rows.
    run.profile = dialog.m_strProfile;
    if (result != IDOK)
        return result;
    run.action = dialog.m_nAction;
    run.level = dialog.m_nLevel;
    run.query = dialog.m_Query;
    run.parentRows = dialog.m_ParentRows;
    run.results = dialog.m_Results;
    run.multiStudies = dialog.m_Plan;
    // The road keeps the button beyond the dialog: point into the owner's list.
    run.userButton = nullptr;
    for (const CUserDefButtonData &button : owner.m_userDefButtons)
        if (button.m_label == dialog.m_CurUserButton.m_label) {
            // The first button with the same label is taken, and the pointer holds only as long as
            // the owner's list is not changed. Without a match it stays null.
            run.userButton = &button;
            break;
        }
    return result;
}
