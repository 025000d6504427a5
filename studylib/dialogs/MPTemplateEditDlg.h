// "Multi Page Template Editor": one multi-page template - its name, modality,
// apply-many flag, template series and pages.  Works on its own copy; Save
// checks and completes the copy and ends with IDOK.  It never writes or
// deletes a file: a confirmed overwrite only records, in m_strReplacedFile,
// which user template file the caller may remove once the new one is written.
#pragma once

#include "ListCtrl.h"
#include "QTXDlg.h"
#include "TemplateData.h"

class CQTXInterface_Private;

class CMPTemplateEditDlg : public CQTXDlg {
public:
    CMPTemplateEditDlg(CQTXInterface_Private *iface, const CTemplateData *templ,
                       const CTemplatePageDataArray *pageTemplates, CWnd *parent);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;
    BOOL OnNotify(int id, const NMLISTVIEW &notice) override;

    // Sorted by name without letter case; equal names keep their order.
    void SortSeries();
    void RefreshLists();

    void OnEditStudy();
    void OnAddStudy();
    void OnRemoveStudy();
    void OnAddPage();
    void OnEditPage();
    void OnRemovePage();
    void OnPageUp();
    void OnPageDown();
    void OnNew();
    void OnLoadTemplate();

    CComboBox m_ModalityCombo;
    CListCtrl m_StudyList;
    CListCtrl m_PageList;
    int m_bApplyMany = 0;
    CString m_strName;
    int m_nModalityIndex = -1;
    CQTXInterface_Private *m_pInterface;
    CTemplateData m_Template;
    CTemplatePageDataArray m_PageTemplates;
    // The user template file a confirmed overwrite replaces (empty: none).
    CString m_strReplacedFile;

private:
    void SwapPages(int from, int to);
    void Refuse(const char *text, const char *caption);
};
