// The library's one message-box routine.  Every message box of the library
// goes through it, so the dialog layer shows it and tests answer it.
#pragma once

#include <functional>

#include "afx.h"

class CWnd;


// Shows the box (owner may be null) and returns the button chosen.
using MessageBoxHandler = std::function<int(CWnd *owner, const char *text, const char *caption, UINT type)>;

int LibraryMessageBox(CWnd *owner, const char *text, const char *caption, UINT type);

// Installs the routine that shows the boxes and returns the one it replaces.
// Without one, a box is written to standard error and answered with its
// cautious button: OK for a notice, No for a question, Cancel otherwise.
MessageBoxHandler SetLibraryMessageBoxHandler(MessageBoxHandler handler);
// What the routine does without a handler.
int LibraryMessageBoxWithoutScreen(const char *text, const char *caption, UINT type);
