// The user-interface thread: the library makes a QApplication when the host
// has none, and work asked for on another thread (a message box, a dialog)
// runs on the UI thread while the asking thread waits.
#pragma once

#include <functional>

// Makes the QApplication (offscreen unless QT_QPA_PLATFORM says otherwise)
// when the process has none; the calling thread becomes the UI thread.
void EnsureUiApplication();
bool IsUiThread();
// Whether the process has its Qt application (the host's or the library's).
bool HasUiApplication();
// Runs work on the UI thread and returns when it is done.  On the UI thread
// itself it runs at once; from a worker it is queued to the UI thread's event
// loop, which keeps serving such requests while it waits (see ServeUiRequests).
void RunOnUiThread(const std::function<void()> &work);
// Serves queued UI-thread work and events for maxMilliseconds; a UI thread that waits for a
// worker calls it in its wait loop so that the worker's dialogs can run.
void ServeUiRequests(int maxMilliseconds = 10);
