// The facade's entry into the open road (Select A Study and the fetch).
#include "QTXInterface.h"

#include "FacadeGuard.h"

void CQTXInterface::OpenLocation(bool allowOpen, CStringArray *files, bool *mayDelete)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    qtxfacade::Guarded("CQTXInterface::OpenLocation", 0, [&] {
        m_pPrivate->OpenLocation(allowOpen, files, mayDelete);
        return 0;
    });
}
