// DICOM texts and their Specific Character Set (0008,0005): what readers
// convert to the library's UTF-8 and what writers declare.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A text value as stored under the given (0008,0005) value (code extensions
// included) in UTF-8.  Person names reset their code extensions at '^' and
// '='.  An empty set, an unknown one or bytes the set cannot hold are read as
// an undeclared text (Utf8Text.h).  ISO 2022 code extensions are followed.
std::string DicomTextToUtf8(std::string_view bytes, std::string_view characterSet, bool personName);

// The set a writer declares for these UTF-8 texts: "ISO_IR 100" when every
// character fits Latin-1, "ISO_IR 192" (UTF-8) otherwise.
std::string DicomCharsetFor(const std::vector<std::string> &texts);
// The bytes of a UTF-8 text under that set (Latin-1 for "ISO_IR 100").
std::string DicomTextBytes(std::string_view utf8, std::string_view characterSet);

inline constexpr const char *kDicomLatin1 = "ISO_IR 100";
inline constexpr const char *kDicomUtf8 = "ISO_IR 192";
