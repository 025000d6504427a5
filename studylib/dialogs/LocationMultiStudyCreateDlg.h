// "Multi Study": shows how chosen studies will be combined into
// multi-studies and lets the user drag studies between series and
// multi-studies; OK validates the plan and closes only without errors and
// with the warnings accepted.  Arrange mode builds the plan from the chosen
// rows of a location; review mode shows a finalized plan.
#pragma once

#include <vector>

#include "Dialog.h"
#include "DirCapability.h"
#include "Match.h"
#include "MultiStudyDragListCtrl.h"
#include "MultiStudyPlan.h"

class CQTXInterface_Private;
class CSelectionProfile;

class CLocationMultiStudyCreateDlg : public CDialog {
public:
    // Review mode.
    CLocationMultiStudyCreateDlg(CQTXInterface_Private *iface, const CMultiStudyPlan &plan, CWnd *parent);
    // Arrange mode: capability is the opened location's, level the index of
    // the level whose rows were chosen.
    CLocationMultiStudyCreateDlg(CQTXInterface_Private *iface, const CDirCapability &capability, int level,
                                 CSelectionProfile *profile, std::vector<CMatch> *rows, CWnd *parent);

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    CQTXInterface_Private *m_pInterface;
    bool m_bArrange = false;
    CDirCapability m_Capability;
    int m_nLevel = 0;
    CSelectionProfile *m_pProfile = nullptr;
    std::vector<CMatch> *m_pRows = nullptr;
    CMultiStudyPlan m_Plan;
    CMultiStudyDragListCtrl m_List;
};
