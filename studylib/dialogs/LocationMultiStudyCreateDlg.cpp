/*
 * Runs the multi-study dialog in one of two modes, chosen by the constructor, and lets its list
 * control do the work. OnInitDialog fills the list from a given plan or from chosen rows. OnOK has
 * the list collect its plan, validates it and decides whether the dialog may close. The plan that
 * was checked is the list's own, m_List.m_Plan; the dialog's m_Plan only feeds the review mode.
 */
#include "LocationMultiStudyCreateDlg.h"

#include <string>

#include "DialogTemplates.h"
#include "UiMessageBox.h"

CLocationMultiStudyCreateDlg::CLocationMultiStudyCreateDlg(CQTXInterface_Private *iface, const CMultiStudyPlan &plan,
                                                           CWnd *parent)
    : CDialog(1005, parent), m_pInterface(iface), m_Plan(plan)
{
    RegisterLibraryDialogTemplates();
}

// The profile decides the mode: a null one leaves m_bArrange false, and the list is then filled
// from the empty m_Plan. The rows are held by pointer, so they must outlive the dialog.
CLocationMultiStudyCreateDlg::CLocationMultiStudyCreateDlg(CQTXInterface_Private *iface,
                                                           const CDirCapability &capability, int level,
                                                           CSelectionProfile *profile, std::vector<CMatch> *rows,
                                                           CWnd *parent)
    : CDialog(1005, parent),
      m_pInterface(iface),
      m_bArrange(profile != nullptr),
      m_Capability(capability),
      m_nLevel(level),
      m_pProfile(profile),
      m_pRows(rows)
{
    RegisterLibraryDialogTemplates();
}

void CLocationMultiStudyCreateDlg::DoDataExchange(CDataExchange *dx) { DDX_Control(dx, 1042, m_List); }

BOOL CLocationMultiStudyCreateDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    if (m_bArrange)
        m_List.InitForSelection(m_pInterface, m_Capability, m_nLevel, m_pProfile, m_pRows);
    else
        m_List.InitFromPlan(m_pInterface, m_Plan);
    return TRUE;
}

void CLocationMultiStudyCreateDlg::OnOK()
{
    // Must come before Validate, which checks the plan collected here.
    m_List.CollectPlan();
    std::string report;
    const bool ok = m_List.m_Plan.Validate(report);
    if (!ok) {
        UiMessageBox(this, report.c_str(), "Multi-Study Errors", MB_OK);
        return;
    }
    if (report.empty()) {
        EndDialog(IDOK);
        return;
    }
    // Reached when the plan is valid but has warnings. Answering No leaves the dialog open with
    // the arrangement intact.
    report += "\nDo you wish to continue anyway?";
    if (UiMessageBox(this, report.c_str(), "Multi-Study Warning", MB_YESNO) == IDYES)
        EndDialog(IDOK);
}
