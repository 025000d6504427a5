// "Select A Study": one level of an opened location.  At level 0 the user
// types a partial primary search value; deeper levels list the location's
// rows, filtered and labelled by a selection profile.  The dialog ends with
// IDOK and an action code (Next, Previous, Open, Transfer, Send, a
// user-defined button, another location) and leaves the chosen rows, the
// level, the query row and the rows shown in its members for the open road.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DirCapability.h"
#include "Location.h"
#include "Match.h"
#include "Menu.h"
#include "QTXDlg.h"
#include "SelectFromLocationCtl.h"
#include "StudyFetchSeams.h"
#include "UserDefButtonData.h"

class CQTXInterface_Private;
class CSelectionProfile;
class CSelector;

class CLocationMatchDlg : public CQTXDlg {
public:
    CLocationMatchDlg(CQTXInterface_Private *owner, bool showSend, bool showUserButtons,
                      const std::vector<CUserDefButtonData> &buttons, CSelector *selector, int level,
                      const CMatch &query, const std::vector<CMatch> &parents, const std::vector<CMatch> *cached,
                      bool canOpen, CWnd *parent);

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnNotify(int id, const NMLISTVIEW &notice) override;
    void OnSize(int width, int height) override;
    void SaveZoomState() override;

    void CollectSelection();
    bool ConfirmSelection();
    // Expands m_Results down to terminal rows, one search per level; the
    // level of the first terminal rows in firstLevel (-1 when none).
    void ExpandNonTerm(int &firstLevel);
    CSelectionProfile *GetCurSelProfile();
    void FillProfileCombo();
    void SelectProfileName(const std::string &name);
    void UpdateControls();
    void UpdateSearchText();
    void CopyQuickSearchValues();
    void RemoveRowsByTerm(int term);

    void OnNext();
    void OnPrevious();
    void OnDoubleClick();
    void OnLocation();
    void OnSelectAll();
    void OnSearchChanged();
    void OnAdvancedSearch();
    void OnNewProfile();
    void OnEditProfile();
    void OnSetDefault();
    void OnShowUnmatched();
    void OnProfileChanged();
    void OnUserButtonMenu();
    // The list set up again for the chosen profile.
    void SetUpList();
    // Runs a profile handler; an invalid profile's failure is shown in the
    // Error dialog instead of leaving the handler.
    void Guarded(const std::function<void()> &handler);

    CSelectFromLocationCtl m_List;
    CString m_strLocation, m_strSearch, m_strSearchField, m_strHelp;
    CLocation m_Location;
    CSelector *m_pSelector = nullptr;
    int m_nLevel = 0;
    bool m_bShowSend = true;
    bool m_bShowUserButtons = true;
    CDirCapability m_Capability;
    CDirLevelCapability m_LevelCap;
    std::vector<CMatch> m_ParentRows;
    CMatch m_Query;
    int m_nAction = -1;
    std::vector<CMatch> m_Results;
    bool m_bCanOpen = false;
    const std::vector<CMatch> *m_pCachedRows = nullptr;
    std::string m_strProfile;
    std::vector<CUserDefButtonData> m_UserButtons;
    CUserDefButtonData m_CurUserButton;
    CMenu m_UserButtonMenu;
    CQTXInterface_Private *m_pInterface = nullptr;
    bool m_bInitialised = false;
    int m_bShowUnmatched = 0;
    // What the multi-study step made of the confirmed rows (none: singles).
    MultiStudyFetch m_Plan;
    // Chooses a user-defined button from the menu (tests script it); default: the menu.
    std::function<int(CMenu &menu)> m_TrackMenu;
};

// The multi-study step of a confirmed selection with a profile: IDOK with
// the dialog's m_Plan set, or IDCANCEL.  Without one installed the rows go
// on as single studies.
using MultiStudyStep = std::function<int(CLocationMatchDlg &dialog, int firstTerminalLevel, CSelectionProfile &profile)>;
MultiStudyStep SetMultiStudyStep(MultiStudyStep step);
// The library's step: the Multi Study dialog arranges the rows; its plan
// is made after the transfer (singles only: no plan).
int ArrangeMultiStudies(CLocationMatchDlg &dialog, int firstTerminalLevel, CSelectionProfile &profile);

// Runs the dialog for one run of the open road.
int RunLocationMatchDlg(CQTXInterface_Private &owner, CLocationMatchRun &run);
// The displayed field numbers of a level, in their order.
std::vector<int> GetLevelDisplayFields(const CDirCapability &caps, int level);
