// Message boxes of the dialog layer.  The layer itself asks through one
// replaceable routine (the library points it at its own message-box routine),
// and offers the Qt box that the library installs as the real one.
#pragma once

#include <functional>

#include "WinDefs.h"

class CWnd;

using UiMessageBoxRoutine = std::function<int(CWnd *owner, const char *text, const char *caption, UINT type)>;

// Shows a box through the installed routine (the Qt box when none is set).
int UiMessageBox(CWnd *owner, const char *text, const char *caption, UINT type);
void SetUiMessageBoxRoutine(UiMessageBoxRoutine routine);

// The Qt message box with Win32 answers (IDOK, IDCANCEL, IDYES, IDNO); runs on
// the UI thread whatever thread asks.  An empty caption shows the
// application's name ("QTXInterface"), as the class library's boxes do.
int ShowQtMessageBox(CWnd *owner, const char *text, const char *caption, UINT type);
