// Texts held to the longest value their VR allows before they go into a
// DICOM file: a source study's texts (a Picker study ID joins three header
// texts) can be longer than the element takes, and a peer that checks
// lengths refuses the whole file.  Only what is written is cut.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>

#include "DicomElement.h"

struct DicomValueLimit {
    std::size_t most = 0;  // bytes; 0: no limit the writer needs to keep
};

// The limit of one value of the VR named vr ("SH", "PN" ...); a PN limit is
// per component group.
DicomValueLimit DicomValueLimitOf(std::string_view vr);

// text (the bytes of the element, with its padding blank or not) under the
// character set characterSet, the (0008,0005) value: each value of a
// multi-valued VR and each component group of a name cut at a character
// boundary to its limit, the blanks a cut leaves at its end dropped.  A text
// that fits comes back as it was, byte for byte.
std::string FitDicomValue(std::string_view vr, std::string_view text, std::string_view characterSet);

// Every text and UID element of the list up to its end marker fitted to its
// VR under the list's (0008,0005).
void FitDicomTexts(std::list<CDicomElement> &list);
