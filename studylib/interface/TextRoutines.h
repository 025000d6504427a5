// Text routines shared by the settings records and the dialogs.
#pragma once

#include "afx.h"

// The text with every blank, tab, '/', '\', '>', '<', '*', '?' and '~'
// replaced by '_': names compared this way, and file names made from them.
CString CleanName(const CString &text);
// The text with a carriage return put before every line feed that has none.
CString AddCarriageReturns(const char *text);
