// "Text": one line of text under the caller's caption; OK is the default button.
#pragma once

#include "Dialog.h"

class CTextDlg : public CDialog {
public:
    CTextDlg(const char *text, const char *caption, CWnd *parent);
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange *dx) override;

    CString m_strText;
    CString m_strCaption;
};
