// The component entry points of a library that has no class factories.
#include "QTXInterface.h"

namespace {
constexpr long kOk = 0;                                     // S_OK
constexpr long kClassNotAvailable = static_cast<long>(0x80040111L);  // CLASS_E_CLASSNOTAVAILABLE
}  // namespace

extern "C" {

long DllGetClassObject(const void *, const void *, void **object)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (object)
        *object = nullptr;
    return kClassNotAvailable;
}

long DllCanUnloadNow()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return kOk;
}

long DllRegisterServer()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return kOk;
}
}
