/*
 * Asks for a directory with a modal Qt file dialog run through RunOnUiThread, and keeps the chosen
 * path as UTF-8 text for the caller to read after IDOK.
 */
#include "DirDialog.h"

#include <QFileDialog>

#include "UiThread.h"

CDirDialog::CDirDialog(const char *title, const CString &startFolder, CWnd *parent)
    : m_strTitle(title ? title : ""), m_strStart(startFolder), m_pParent(parent)
{
}

int CDirDialog::DoModal()
{
    // A cancelled dialog leaves this value and the previous m_strFolder as they were.
    int result = IDCANCEL;
    RunOnUiThread([&] {
        EnsureUiApplication();
        QFileDialog dialog(m_pParent ? m_pParent->GetSafeWidget() : nullptr, QString::fromUtf8(m_strTitle.GetString()),
                           QString::fromUtf8(m_strStart.GetString()));
        dialog.setObjectName("1536");
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        QString chosen = dialog.selectedFiles().first();
        // The size test keeps the root: "/data//" becomes "/data", but "/" stays "/".
        while (chosen.size() > 1 && chosen.endsWith('/'))
            chosen.chop(1);
        m_strFolder = chosen.toUtf8().constData();
        result = IDOK;
    });
    return result;
}
