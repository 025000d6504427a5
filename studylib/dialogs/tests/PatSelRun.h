// Runs Select A Patient modally for the tests of that dialog.
#pragma once

#include <QTimer>

#include <functional>

#include "PatSelDlg.h"

// body acts on the open dialog, which is then cancelled if it is still up.
// Returns 1 with the chosen studies handed over into chosen when the dialog
// ended with OK, else 0.
inline int RunPatSel(CPatSelDlg &dialog, const std::function<void(CPatSelDlg &)> &body, CStudyList &chosen)
{
    QTimer::singleShot(0, [&] {
        body(dialog);
        if (dialog.GetSafeWidget() && dialog.GetSafeWidget()->isVisible())
            dialog.EndDialog(IDCANCEL);
    });
    if (dialog.DoModal() != IDOK)
        return 0;
    for (CPtStdy *study : dialog.m_Studies)
        chosen.Add(study);
    dialog.m_Studies.clear();
    return 1;
}
