// Number texts in files, records, DICOM elements, network messages, program
// arguments and the texts the library shows: '.' as the decimal mark and no
// grouping, whatever locale the process or a host's Qt application has set
// and on every thread.  The output bytes are those of printf in the C locale.
#pragma once

#include <string>

// Reads a real number at the start of text as strtod does in the C locale
// (leading white space, sign, exponent); false when no number is there.
// *end (when given) points after the number.
bool ParseReal(const char *text, double &value, const char **end = nullptr);
bool ParseReal(const char *text, float &value, const char **end = nullptr);
// The number at the start of text, 0 when there is none (as atof).
double LeadingReal(const char *text);

// "%<width>.<precision>f": right-aligned in width characters.
std::string FormatFixed(double value, int precision, int width = 0);
// "%.<precision>g".
std::string FormatGeneral(double value, int precision = 6);
