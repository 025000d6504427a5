// "Select Location": one read location or several send locations out of the
// interface's list, which New, Copy, Edit and Delete change on the spot.
#pragma once

#include <string>
#include <vector>

#include "DragSelectListCtrl.h"
#include "QTXDlg.h"

class CQTXInterface_Private;

class CLocationSelectDlg : public CQTXDlg {
public:
    CLocationSelectDlg(CQTXInterface_Private *owner, const std::vector<std::string> &preselected, bool multiSelect,
                       bool openMode, bool showReadOnly, bool showWriteOnly, CWnd *parent);

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;
    BOOL OnNotify(int id, const NMLISTVIEW &notice) override;

    void FillList();
    void OnNew();
    void OnCopy();
    void OnEdit();
    void OnDelete();
    void OnOpen();
    void OnFilterChanged();

    CDragSelectListCtrl m_List;
    int m_bShowReadOnly = 0;
    int m_bShowWriteOnly = 0;
    // The preselection until OK, the chosen names after it.
    std::vector<std::string> m_Names;
    bool m_bMultiSelect;
    bool m_bOpenMode;
    bool m_bOpened = false;
    CQTXInterface_Private *m_pOwner;

private:
    // The first selected row's name, or empty when no row is selected.
    std::string FirstSelectedName() const;
    // Copy and Edit: the operation on the location of the first selected row.
    void RunOnFirstSelected(void (CQTXInterface_Private::*operation)(int));
};

// Transfer-service locations are read-only; no location is write-only.
bool IsReadOnlyLocation(int connectionType);
