#include "QROperationLock.h"

std::recursive_mutex &QROperationMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}
