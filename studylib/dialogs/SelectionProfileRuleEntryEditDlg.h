// "Selection Profile Rule Entry Edit": whether one field of a rule is used and
// the text it must have.
#pragma once

#include "QTXDlg.h"

class CSelectionProfileRuleEntryEditDlg : public CQTXDlg {
public:
    explicit CSelectionProfileRuleEntryEditDlg(CWnd *parent);
    void DoDataExchange(CDataExchange *dx) override;

    int m_bUse = 0;
    CString m_strValue;
    CString m_strFieldName;
};
