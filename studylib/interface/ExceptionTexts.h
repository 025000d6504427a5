// The message and details texts the Error dialog shows for a lead-in and an
// exception (neither changed nor deleted here).
#pragma once

#include "BrondiException.h"
#include "afx.h"

// Message: the lead-in and "\n" (none when it is empty), then the
// exception's message text and "\n"; details: "Occurs at:\n" and its context.
void ExceptionErrorTexts(const char *leadIn, CBrondiException *e, CString &message, CString &details);
// Message: the lead-in and "\n", "(MFC)" when there is an exception, "\n";
// details: the exception's own error text.
void ExceptionErrorTexts(const char *leadIn, CException *e, CString &message, CString &details);
