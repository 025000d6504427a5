// Texts inside the library are UTF-8.  Every reader converts at its boundary:
// a source that declares its character set is converted by it (DICOM:
// DicomCharset.h); a source that declares none keeps valid UTF-8 as it is and
// is otherwise read as Windows-1252, the code page of the system this one
// replaces (its savers, records and camera files).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

bool IsUtf8(std::string_view text);
std::string Windows1252ToUtf8(std::string_view text);
// Valid UTF-8 as it is, anything else read as Windows-1252.
std::string UndeclaredTextToUtf8(std::string_view text);

// The longest prefix of at most maxBytes bytes that does not end inside a
// character; fixed-width fields are cut there.
std::size_t Utf8CutLength(std::string_view text, std::size_t maxBytes);
std::string CutUtf8(std::string_view text, std::size_t maxBytes);

// ISO 8859-1 bytes for a UTF-8 text; false (and out untouched) when a
// character does not fit or the text is not UTF-8.
bool Utf8ToLatin1(std::string_view text, std::string &out);
std::string Latin1ToUtf8(std::string_view text);
bool IsAscii(std::string_view text);

// Case folded as a reader compares letters ("MÜLLER" and "müller" fold
// equal); text that is not UTF-8 folds its ASCII letters only.
std::string FoldCase(std::string_view text);
// True when text begins with prefix, letters compared without case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
