// "Selection Profile Edit": a whole selection profile - its name, its
// multi-page template and, level by level, its study and series rule lists.
// Works on a copy; the caller reads m_Profile after IDOK.
#pragma once

#include "DragSelectListCtrl.h"
#include "QTXDlg.h"
#include "SelectionProfile.h"

class CQTXInterface_Private;

class CSelectionProfileEditDlg : public CQTXDlg {
public:
    CSelectionProfileEditDlg(CQTXInterface_Private *iface, const CSelectionProfile &profile, int level,
                             CWnd *parent);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;
    BOOL OnNotify(int id, const NMLISTVIEW &notice) override;

    void FillRuleLists();
    // The condition column: each entry as Name="text", separated by blanks.
    static std::string ConditionText(const CSelectionLevel &level, const CSelectionRule &rule);

    CSelectionProfile m_Profile;
    CQTXInterface_Private *m_pInterface;
    int m_nCurLevel;
    CString m_strProfileName;
    CComboBox m_TemplateCombo;
    CComboBox m_LevelCombo;
    CDragSelectListCtrl m_SeriesRuleList;
    CDragSelectListCtrl m_StudyRuleList;

private:
    CSelectionLevel *CurrentLevel();
    // The shown level's list and the position p of its selected rule; null without one.
    std::vector<CSelectionRule> *SelectedRule(bool terminal, int &p);
    void OnTemplateChanged();
    void OnLevelChanged();
    void EditRule(bool terminal);
    void CopyRule(bool terminal);
    void DeleteRule(bool terminal);
    void MoveSeriesRule(int step);
};
