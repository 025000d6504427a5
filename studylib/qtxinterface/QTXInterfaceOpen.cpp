// The facade's entry into the open road (Select A Study and the fetch).
#include "QTXInterface.h"

void CQTXInterface::OpenLocation(bool allowOpen, CStringArray *files, bool *mayDelete)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    m_pPrivate->OpenLocation(allowOpen, files, mayDelete);
}
