// Whether two file names are one on a folder that ignores letter case
// (exFAT, FAT, most SMB shares): such folders compare names by their
// letters' upper case, beyond ASCII too ("Ärzte" and "ärzte" are one name).
#pragma once

#include <string>

namespace fileio {

// True when a and b (UTF-8) differ at most in letter case.  Bytes that are
// not UTF-8 must be equal.
bool FoldAlike(const std::string &a, const std::string &b);

}  // namespace fileio
