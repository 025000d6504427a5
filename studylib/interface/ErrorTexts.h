// The two texts the error display shows for a lead-in and an exception: a
// message and its details (before the CR LF conversion).
#pragma once

#include "BrondiException.h"

void ErrorTexts(const char *leadIn, CBrondiException *e, CString &message, CString &details);
void ErrorTexts(const char *leadIn, CException *e, CString &message, CString &details);
