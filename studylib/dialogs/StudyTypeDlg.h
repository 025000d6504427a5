// "Study Type": picks the template series of one study of a multi-study,
// by hand or by the template's auto-match patterns.
#pragma once

#include <cstdint>
#include <vector>

#include "Controls.h"
#include "Dialog.h"
#include "afx.h"

class CPtStdy;
class CTemplateData;

class CStudyTypeDlg : public CDialog {
public:
    // assigned: one flag per template series, set for the series that other
    // studies already have; series: the name to preselect ("" for none).
    CStudyTypeDlg(CPtStdy *study, CTemplateData *templ, const std::vector<std::int32_t> &assigned,
                  const CString &series, CWnd *parent);

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnAutoMatch();

    CComboBox m_Combo;
    CString m_strStudy;
    CString m_strSeries;  // in: the name to preselect; out: the chosen name
    CPtStdy *m_pStudy;
    CTemplateData *m_pTemplate;
    std::vector<std::int32_t> m_Assigned;
};
