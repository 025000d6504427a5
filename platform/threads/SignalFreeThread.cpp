/*
 * Lends the caller a thread that blocks signals, and joins it before returning.
 */
#include "SignalFreeThread.h"

#include <pthread.h>
#include <signal.h>

#include "StartThread.h"

namespace threads {

bool RunWithoutSignals(const std::function<void()> &work)
{
    // Capturing work by reference holds because join comes before the return.
    std::optional<std::thread> thread = StartThread([&work] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        work();
    });
    if (!thread)
        return false;
    thread->join();
    return true;
}

}  // namespace threads
