// The one lock of the DICOM network client: every client operation holds it
// from its start until its association is gone, so that operations of
// different threads (and their use of DCMTK's process-wide settings and the
// collected network log) never interleave.  Recursive: an operation calls the
// public association routines, which take it too.  Timed: a second thread
// waits at most its operation's time-out, then gives up.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "RunningWork.h"

std::recursive_timed_mutex &QROperationMutex();

// The lock.  One that WaitForQROperation gave also counts its operation as
// running work (threads::RunningWork) until it goes: the process's exit
// stops that operation and waits for its end.
class QROperationLock : public std::unique_lock<std::recursive_timed_mutex> {
public:
    using std::unique_lock<std::recursive_timed_mutex>::unique_lock;
    void CountAsRunningWork() { m_running.emplace(); }

private:
    std::optional<threads::RunningWork> m_running;
};

// The lock, once no other thread's operation holds it, waiting at most
// timeoutSeconds; an unlocked lock when that operation runs longer, or as
// soon as stop (when given) is true or the process exits.
QROperationLock WaitForQROperation(int timeoutSeconds, const std::function<bool()> &stop = {});

// The failure text of a wait that ran out.
constexpr const char *kAnotherQROperation = "Another DICOM operation is running";
