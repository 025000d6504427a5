// "Select A Directory": a folder chooser that starts in a given folder.
#pragma once

#include "Wnd.h"

class CDirDialog {
public:
    CDirDialog(const char *title, const CString &startFolder, CWnd *parent);
    // IDOK when a folder was chosen, else IDCANCEL; runs on the UI thread.
    int DoModal();
    // The chosen folder, without a trailing '/'.
    const CString &GetFolder() const { return m_strFolder; }

private:
    CString m_strTitle;
    CString m_strStart;
    CWnd *m_pParent;
    CString m_strFolder;
};
