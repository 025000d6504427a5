// "Mutlti-Page Series Properties": one template series - its name, its two
// auto-match texts and its minimum and maximum number of studies.
#pragma once

#include "QTXDlg.h"
#include "TemplateData.h"

class CMPSeriesPropDlg : public CQTXDlg {
public:
    CMPSeriesPropDlg(const CTemplateSeries *series, CWnd *parent);
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;

    CTemplateSeries m_Series;
    CString m_strName;
    CString m_strAutoMatch;
    CString m_strAutoMatchNot;
    int m_nMinSeries = 0;
    int m_nMaxSeries = 0;
};
