/*
 * Gives each of the 49 grid buttons a handler that stores its row and column numbers and closes
 * the dialog with IDOK, while typed numbers reach the same two members through the data exchange.
 */
#include "SelectDimDlg.h"

#include "DialogTemplates.h"

CSelectDimDlg::CSelectDimDlg(CWnd *parent) : CDialog(139, parent)
{
    RegisterLibraryDialogTemplates();
    for (int r = 1; r <= 7; ++r) {
        for (int c = 1; c <= 7; ++c) {
            MapCommand(GridButtonId(r, c), [this, r, c] {
                UpdateData(TRUE);  // keeps the flag; a bad number typed meanwhile does not matter
                m_nFirst = r;
                m_nSecond = c;
                UpdateData(FALSE);
                EndDialog(IDOK);
            });
        }
    }
}

void CSelectDimDlg::DoDataExchange(CDataExchange *dx)
{
    DDX_Text(dx, 1005, m_nFirst);
    DDX_Text(dx, 1006, m_nSecond);
    DDX_Check(dx, 1074, m_bAutoRows);
}
