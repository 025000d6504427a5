#include "QROperationLock.h"

#include <chrono>

std::recursive_timed_mutex &QROperationMutex()
{
    static std::recursive_timed_mutex mutex;
    return mutex;
}

QROperationLock WaitForQROperation(int timeoutSeconds)
{
    QROperationLock lock(QROperationMutex(), std::defer_lock);
    (void)lock.try_lock_for(std::chrono::seconds(timeoutSeconds < 1 ? 1 : timeoutSeconds));
    return lock;
}
