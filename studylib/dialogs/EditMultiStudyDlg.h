// "Edit Multi Study": the user picks a multi-page template, collects the
// studies of the multi-study (from the caller and from the folder), assigns
// each to a series of the template, orders them and names the multi-study.
// The caller builds the multi-study from the entries after IDOK.
#pragma once

#include <vector>

#include "Controls.h"
#include "DragSelectListCtrl.h"
#include "QTXDlg.h"
#include "TemplateData.h"
#include "TemplateEnums.h"
#include "afx.h"

class CPtStdy;
class CPtDirBase;
class CQTXInterface_Private;

// One study of the multi-study being prepared.
class CStudySeriesEntry : public CObject {
public:
    CStudySeriesEntry() = default;
    CStudySeriesEntry(const CStudySeriesEntry &) = default;
    CStudySeriesEntry &operator=(const CStudySeriesEntry &) = default;
    ~CStudySeriesEntry() override = default;

    CPtStdy *m_pStudy = nullptr;  // owned by the dialog while the entry is in its list
    int m_nSeriesIndex = -1;
    CString m_strSeriesName;  // filled at OK
};

class CEditMultiStudyDlg : public CQTXDlg {
public:
    CEditMultiStudyDlg(CQTXInterface_Private *iface, CPtDirBase *dir, const CString *folder,
                       const CString *saverFolder, CWnd *parent);
    ~CEditMultiStudyDlg() override;
    CEditMultiStudyDlg(const CEditMultiStudyDlg &) = delete;
    CEditMultiStudyDlg &operator=(const CEditMultiStudyDlg &) = delete;

    void DoDataExchange(CDataExchange *dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL OnNotify(int id, const NMLISTVIEW &notice) override;

    // Takes the study over; a multi-study gives up its sub-studies.
    void AddStudy(CPtStdy *study);
    void CountSeriesUse();
    void AutoMatch();
    void RefreshStudyList();
    void FillTemplateBox();
    void FillFolderList();

    void OnModalityChanged();
    void OnTemplateChanged();
    void OnAdd();
    void OnRemove();
    void OnUp();
    void OnDown();
    void OnChooseSeries();
    void OnEditTemplate();

    CComboBox m_ModalityBox;
    CDragSelectListCtrl m_StudyList;
    CListBox m_FolderList;
    CComboBox m_TemplateBox;
    CQTXInterface_Private *m_pInterface;
    CString m_strFolder;
    CString m_strSaverFolder;
    CArray<CStudySeriesEntry> m_Entries;
    CString m_strTemplateName;
    CArray<CTemplateData> m_Templates;
    CPtDirBase *m_pDir;
    int m_nSortKey = 1;
    CTemplateData m_Template;
    std::vector<std::int32_t> m_SeriesUse;
    CModalityEnum m_Modality;
    CString m_strStudyId;

private:
    // The offered template at the template box's selection (an empty one when none).
    CTemplateData SelectedTemplate() const;
    std::vector<int> SelectedRows() const;
    void Rescan();
    // Puts the block of entries back at position and selects its rows.
    void PlaceBlock(const std::vector<int> &rows, bool up);
};
