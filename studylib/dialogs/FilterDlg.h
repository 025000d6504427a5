// "Filter": the quick-search fields of one search level with the values of a
// query row; text values are edited through the Text dialog, Clear empties
// the row.  The caller takes m_Query after IDOK.
#pragma once

#include <vector>

#include "Dialog.h"
#include "DirCapability.h"
#include "ListCtrl.h"
#include "Match.h"

class CFilterDlg : public CDialog {
public:
    // A level outside the capability throws (the dialog is not made).
    CFilterDlg(const CMatch *query, const CDirCapability *capability, int level, CWnd *parent);
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnNotify(int id, const NMLISTVIEW &notice) override;

    void RefreshList();
    void OnEditValue();
    void OnClear();

    CListCtrl m_FieldList;
    CMatch m_Query;
    CDirCapability m_Capability;
    CDirLevelCapability m_LevelCap;
    std::vector<int> m_FieldNums;
};
