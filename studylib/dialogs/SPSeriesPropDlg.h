// "Single-Page Series Properties": one row of a page - which series slot of
// the page template and which template series it joins, and the page's
// overrides of that slot's settings.  A setting that is not overridden shows
// the page template's value, greyed.  The caller takes m_Row after IDOK.
#pragma once

#include "QTXDlg.h"
#include "TemplatePagePropDlg.h"

class CSPSeriesPropDlg : public CQTXDlg {
public:
    CSPSeriesPropDlg(const CPageSeriesRow *row, const CArray<CTemplatePageOrthoView> *views,
                     const CArray<CTemplateSeries> *series, const CContrastPredefArray *presets, int multi,
                     CWnd *parent);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;

    void DataToControls();
    // False when a number edit refused its text (the dialog shows why).
    bool ControlsToData();
    void OverrideToControls(int orientation);
    void ControlsToOverride(int orientation);
    // Setting: 0 label, 1 rows and columns, 2 clip, 3 contrast.
    void OnOverrideToggled(int orientation, int setting);
    void OnEditRowCol(int orientation);
    void OnUpdate();

    // The controls of one orientation's group.
    struct OrientationIds {
        int overrideLabel, label, font, overrideRowCol, setRowCol, colRow, arrangement, overrideClip, setClip;
        int clip[4];
        int overrideContrast, setContrast, preset;
    };
    static const OrientationIds kIds[3];

    CPageSeriesRow m_Row;
    CArray<CTemplatePageOrthoView> m_Views;
    CArray<CTemplateSeries> m_SeriesList;
    CContrastPredefArray m_Presets;
    int m_bMulti = 0;
    CTemplatePageOrthoView m_View;

    CComboBox m_SlotCombo;
    CComboBox m_SeriesCombo;
    CComboBox m_PatientCombo;
    CComboBox m_OrthoCombo;
    CComboBox m_PresetCombo[3];
    int m_bIsOrtho = 0;
    int m_nPatientOrientation = 0;
    int m_nOrthoOrientation = 0;
    int m_bOverrideLabel[3] = {};
    CString m_strLabel[3];
    int m_bOverrideRowCol[3] = {};
    int m_bSetRowCol[3] = {};
    CString m_strArrangement[3];
    int m_bOverrideClip[3] = {};
    int m_bSetClip[3] = {};
    int m_nClip[3][4] = {};
    int m_bOverrideContrast[3] = {};
    int m_bSetContrast[3] = {};
};
