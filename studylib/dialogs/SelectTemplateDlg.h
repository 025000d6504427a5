// "Select Template": picks one multi-page template by name.
#pragma once

#include "Dialog.h"
#include "TemplateData.h"

class CSelectTemplateDlg : public CDialog {
public:
    CSelectTemplateDlg(const CTemplateDataArray *templates, CWnd *parent);
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;
    void OnOK() override;

    CComboBox m_TemplateCombo;
    // A copy, so the array passed to the constructor need not outlive the dialog.
    CTemplateDataArray m_Templates;
    // Empty until OK is pressed with an entry selected.
    CString m_strSelected;
};
