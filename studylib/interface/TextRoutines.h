// Text routines shared by the settings records and the dialogs.
#pragma once

#include "afx.h"

// The text with every blank, tab, '/', '\', '>', '<', '*', '?' and '~'
// replaced by '_': names compared this way, and file names made from them.
CString CleanName(const CString &text);
// The text with a carriage return put before every line feed that has none.
CString AddCarriageReturns(const char *text);

// The text with n blanks in front of it and after every line feed; no blanks
// follow a final line feed.  An empty text stays empty.
CString IndentText(const CString &text, int n);

// The text, "\n" and the line; just the line when the text is empty.
CString AppendLine(const CString &text, const CString &line);
