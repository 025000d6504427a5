// Whether two files hold the same bytes: a file found under a name one is
// about to give is then the same object already there, not another one.
#pragma once

#include <string>

// True when both files can be read and hold the same bytes.
bool SameFileContents(const std::string &a, const std::string &b);
