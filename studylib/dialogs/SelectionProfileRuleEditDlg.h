// "Edit Selection Profile Rule": which fields of the level one rule tests,
// the text each must have and, for a terminal rule, the template series it
// assigns.  A result row handed in prefills the texts.
#pragma once

#include <string>
#include <vector>

#include "DragSelectListCtrl.h"
#include "QTXDlg.h"
#include "SelectionProfile.h"

class CMatch;

// One field of the level as the rule editor shows it.
class CRuleEditRow {
public:
    std::int32_t m_nField = 0;
    bool m_bVisible = false;
    std::string m_strName;
    std::string m_strMatch;
    bool m_bUsed = false;
};

class CSelectionProfileRuleEditDlg : public CQTXDlg {
public:
    explicit CSelectionProfileRuleEditDlg(CWnd *parent);

    void SetRule(const CSelectionProfile &profile, bool terminal, int level, const CMatch *row,
                 const CSelectionRule &rule);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;
    BOOL OnNotify(int id, const NMLISTVIEW &notice) override;

    void FillList();
    void OnShowHidden();
    void OnEditField();
    void OnToggleUse();

    CSelectionRule m_Rule;
    int m_nLevel = 0;
    const CMatch *m_pRow = nullptr;
    CSelectionProfile m_Profile;
    bool m_bTerminal = false;
    std::vector<CRuleEditRow> m_Rows;
    std::vector<int> m_ShownRows;
    CComboBox m_SeriesCombo;
    int m_bShowHidden = 0;
    CDragSelectListCtrl m_FieldList;
    CString m_strSeries;
    CStatic m_SeriesLabel;

private:
    void SelectShownRow(int row);
};
