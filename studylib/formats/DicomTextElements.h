// The text elements of a DICOM file being written whose bytes follow its
// character set: gathered in UTF-8, then written under the set they need.
#pragma once

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "DicomElement.h"

class DicomTextElements {
public:
    // The element of the list gets value (read as an undeclared text) at Encode.
    void Add(CDicomElement &element, const std::string &value);
    // Declares the set in the list's (0008,0005) -- "ISO_IR 100" when every
    // text fits Latin-1, else "ISO_IR 192" -- and writes each text's bytes.
    // Returns the set.
    std::string Encode(std::list<CDicomElement> &list);

private:
    std::vector<std::pair<CDicomElement *, std::string>> m_Texts;
};
