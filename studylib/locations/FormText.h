// Texts that go into HTTP requests: form names and values, and the parts of
// a request target.
#pragma once

#include <string>

namespace locations {

// "%", "&", "=", "+", "#" and control bytes percent-encoded, everything else
// as it is: a value cannot add keys, and ordinary values go out unchanged.
std::string FormEscape(const std::string &text);
// The same, plus blanks and bytes above 127, which would break a request line.
std::string TargetEscape(const std::string &text);
// Only what cannot stand in a request line: blanks, control bytes, DEL and
// bytes above 127.  Every other byte, "%", "&", "+" and "#" included, goes
// out as it is, for a server that reads its query raw.
std::string RequestLineText(const std::string &text);

}  // namespace locations
