// "Multi-Page Template Page Properties": one page of a multi-page template -
// its user name, the page template it shows and its rows, each mapping a
// series slot of the page template onto a template series with overrides.
#pragma once

#include <vector>

#include "ListCtrl.h"
#include "QTXDlg.h"
#include "TemplateData.h"

class CQTXInterface_Private;

inline constexpr char kUnselectedSlotName[] = "*Unselected*";

// The working row of the page dialog, one per item of the page.
class CPageSeriesRow {
public:
    int m_bSelected = 0;  // the slot name names a slot of the chosen page template
    CString m_strSlotName;
    CString m_strSeriesName;
    int m_nStudyOrder = 0;
    CTemplateOrthoOverride m_Override;
};

class CTemplatePagePropDlg : public CQTXDlg {
public:
    CTemplatePagePropDlg(CQTXInterface_Private *iface, const CTemplatePageDataArray *pageTemplates,
                         const CArray<CTemplateSeries> *series, const CTemplatePageEntry *entry, CWnd *parent);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;
    BOOL OnNotify(int id, const NMLISTVIEW &notice) override;

    void RowsFromEntry();
    // Stable by study order, then renumbered 0, 1, 2, ...
    void SortRows();
    void EntryFromRows();
    void RefreshList();

    void OnPageTemplateChanged();
    void OnAddRow();
    void OnEditRow();
    void OnRemoveRow();
    void OnRowUp();
    void OnRowDown();

    CListCtrl m_SeriesListCtrl;
    CComboBox m_PageTemplateCombo;
    CString m_strPageName;
    CString m_strPageTemplate;
    CTemplatePageEntry m_Entry;
    CArray<CTemplateSeries> m_SeriesList;
    CTemplatePageDataArray m_PageTemplates;
    std::vector<CPageSeriesRow> m_Rows;
    CTemplatePageData m_PageTemplate;
    CQTXInterface_Private *m_pInterface;

private:
    int SlotIndex(const CString &name) const;
    void MoveRow(int step);
    const CContrastPredefArray &Presets() const;
};
