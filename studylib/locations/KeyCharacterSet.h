// The character set of C-FIND identifiers: answers read into the library's
// UTF-8 by the set they declare, requests declaring the set their keys need.
#pragma once

#include <string>

class DcmDataset;
class DcmElement;

// The value of (0008,0005) at the top level of an identifier ("" when none).
std::string DeclaredCharacterSet(DcmDataset &identifier);
// An element's text in UTF-8, read under the given set.
std::string ElementTextUtf8(DcmElement &element, const std::string &characterSet);
// A request whose texts are all ASCII goes as it is; otherwise its texts
// (UTF-8 inside the library) are written as Latin-1 under "ISO_IR 100" when
// they fit, else as UTF-8 under "ISO_IR 192", and (0008,0005) says which.
void DeclareKeyCharacterSet(DcmDataset &identifier);
