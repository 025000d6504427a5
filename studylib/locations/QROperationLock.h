// The one lock of the DICOM network client: every client operation holds it
// from its start until its association is gone, so that operations of
// different threads (and their use of DCMTK's process-wide settings and the
// collected network log) never interleave.  Recursive: an operation calls the
// public association routines, which take it too.  Timed: a second thread
// waits at most its operation's time-out, then gives up.
#pragma once

#include <functional>
#include <mutex>

std::recursive_timed_mutex &QROperationMutex();

using QROperationLock = std::unique_lock<std::recursive_timed_mutex>;

// The lock, once no other thread's operation holds it, waiting at most
// timeoutSeconds; an unlocked lock when that operation runs longer, or as
// soon as stop (when given) is true.
QROperationLock WaitForQROperation(int timeoutSeconds, const std::function<bool()> &stop = {});

// The failure text of a wait that ran out.
constexpr const char *kAnotherQROperation = "Another DICOM operation is running";
