// The interface's choice of the read location or the send locations through
// the Select Location dialog.
#include "LocationEditSeam.h"
#include "QTXInterface_Private.h"

int CQTXInterface_Private::ChooseLocation(bool offerOpen, bool read, bool *openChosen, std::vector<std::string> *names)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    LocationSelectRequest request;
    if (names)
        request.names = *names;
    request.multiSelect = !read;
    request.openMode = offerOpen;
    request.showReadOnly = read;
    request.showWriteOnly = !read;
    if (openChosen)
        *openChosen = false;
    const bool confirmed = RunLocationSelectDialog(*this, request, m_pMainWnd) == IDOK;
    if (confirmed && read) {
        SetCurReadLocation(request.names.empty() ? -1 : LocationIndexFromName(request.names.front()));
        if (offerOpen && request.opened && openChosen)
            *openChosen = true;
    } else if (confirmed) {
        std::vector<int> indexes;
        for (const std::string &name : request.names) {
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
