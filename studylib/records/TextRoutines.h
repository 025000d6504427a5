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

// A carriage return before every line feed that has none; CR LF pairs stay.
CString AddCarriageReturns(const CString &text);

// The part after / before the last separator ('\' or '/'); the whole text
// (for both) when there is none.
CString PathFileName(const CString &path);
CString PathDirectory(const CString &path);

// The number in decimal with "," between groups of three digits: 1,234,567.
CString FormatThousands(unsigned long number);
