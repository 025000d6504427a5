#include "QROperationLock.h"

#include <algorithm>
#include <chrono>

std::recursive_timed_mutex &QROperationMutex()
{
    static std::recursive_timed_mutex mutex;
    return mutex;
}

QROperationLock WaitForQROperation(int timeoutSeconds, const std::function<bool()> &stop)
{
    using Clock = std::chrono::steady_clock;
    QROperationLock lock(QROperationMutex(), std::defer_lock);
    lock.CountAsRunningWork();
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds < 1 ? 1 : timeoutSeconds);
    // In slices, so that a stop ends the wait within about a second.
    while (!threads::ProcessExiting() && !(stop && stop())) {
        const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
        if (lock.try_lock_until(slice) || slice == deadline)
            break;
    }
    return lock;
}
