#include "QROperationLock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The lock by until, or false.  Under ThreadSanitizer (clang 14) the wait
// polls try_lock: the checker does not see pthread_mutex_clocklock, which
// try_lock_until takes with the steady clock, and would report every later
// unlock as one of an unlocked mutex.
bool LockBy(QROperationLock &lock, Clock::time_point until)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    while (!lock.try_lock()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
#endif
#endif
    return lock.try_lock_until(until);
}

}  // namespace

std::recursive_timed_mutex &QROperationMutex()
{
    static std::recursive_timed_mutex mutex;
    return mutex;
}

QROperationLock WaitForQROperation(int timeoutSeconds, const std::function<bool()> &stop)
{
    QROperationLock lock(QROperationMutex(), std::defer_lock);
    lock.CountAsRunningWork();
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds < 1 ? 1 : timeoutSeconds);
    // In slices, so that a stop ends the wait within about a second.
    while (!threads::ProcessExiting() && !(stop && stop())) {
        const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
        if (LockBy(lock, slice) || slice == deadline)
            break;
    }
    return lock;
}
