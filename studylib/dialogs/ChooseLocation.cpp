// The interface's choice of the read location or the send locations through
// the Select Location dialog.
#include "LocationEditDlg.h"
#include "LocationSelectDlg.h"
#include "QTXInterface_Private.h"

int CQTXInterface_Private::ChooseLocation(bool offerOpen, bool read, bool *openChosen, std::vector<std::string> *names)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    InstallLocationEditDialog();  // New, Copy and Edit run the Edit Location dialog
    const std::vector<std::string> preselection = names ? *names : std::vector<std::string>();
    CLocationSelectDlg dialog(this, preselection, !read, offerOpen, read, !read, m_pMainWnd);
    if (openChosen)
        *openChosen = false;
    const bool confirmed = dialog.DoModal() == IDOK;
    if (confirmed && read) {
        SetCurReadLocation(dialog.m_Names.empty() ? -1 : LocationIndexFromName(dialog.m_Names.front()));
        if (offerOpen && dialog.m_bOpened && openChosen)
            *openChosen = true;
    } else if (confirmed) {
        std::vector<int> indexes;
        for (const std::string &name : dialog.m_Names) {
            const int index = LocationIndexFromName(name);
            if (index >= 0)
                indexes.push_back(index);
        }
        SetCurSendLocations(indexes);
    }
    // The names handed back are always the interface's own.
    if (names) {
        if (read)
            *names = {m_strCurReadLocationName};
        else
            *names = m_curSendLocationNames;
    }
    return confirmed ? 1 : 0;
}
