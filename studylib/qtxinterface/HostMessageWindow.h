// A message window for a host without a window class library of its own
// (the test host): it receives the messages the library sends its host
// window, such as the close-if-open request before a study's files change.
#pragma once

#include <functional>

#include "QTXInterface_Private.h"

class CWnd;

// A hidden window of this library's window layer; onCloseIfOpen gets the
// saver path of every close-if-open request, and returning acknowledges it.
// Null without a display.  The window stays until DestroyHostMessageWindow.
QTX_EXPORT CWnd *CreateHostMessageWindow(const char *title, std::function<void(const char *saverPath)> onCloseIfOpen);
QTX_EXPORT void DestroyHostMessageWindow(CWnd *window);
