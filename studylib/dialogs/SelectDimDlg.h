// "Select Dimension": a grid of up to 7 by 7 with one click, or two numbers
// typed in, plus the automatic row adjustment flag.
#pragma once

#include "Dialog.h"

class CSelectDimDlg : public CDialog {
public:
    explicit CSelectDimDlg(CWnd *parent);
    void DoDataExchange(CDataExchange *dx) override;
    // The grid button of first number r and second number c (1 to 7).
    static int GridButtonId(int r, int c) { return r == 1 ? 1016 + c : 1032 + 7 * (r - 2) + (c - 1); }

    int m_nFirst = 0;
    int m_nSecond = 0;
    int m_bAutoRows = 0;
};
