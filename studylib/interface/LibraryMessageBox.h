// The library's one message-box routine.  Every message box of the library
// goes through it, so the dialog layer shows it and tests answer it.
#pragma once

#include <functional>

#include "afx.h"

class CWnd;

#ifndef MB_OK
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#endif
#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7
#endif

// Shows the box (owner may be null) and returns the button chosen.
using MessageBoxHandler = std::function<int(CWnd *owner, const char *text, const char *caption, UINT type)>;

int LibraryMessageBox(CWnd *owner, const char *text, const char *caption, UINT type);

// Installs the routine that shows the boxes and returns the one it replaces.
// Without one, a box is written to standard error and answered with its
// cautious button: OK for a notice, No for a question, Cancel otherwise.
MessageBoxHandler SetLibraryMessageBoxHandler(MessageBoxHandler handler);
