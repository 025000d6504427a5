#pragma once
// The product names and version lines by product type (6 is this library),
// the version taken from the product's version record.
#include "afx.h"

// Fills name ("BrondiDLL") and line ("BrondiDLL 6.01") and returns true for
// a known product type; leaves both empty and returns false otherwise.
bool GetProductLine(int productType, CString &name, CString &line);
