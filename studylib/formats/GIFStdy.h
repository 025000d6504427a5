// GIF images as the study core sees them: made empty by the factory,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include "FormatStdy.h"

class CGIFStdy : public CFormatStdy<CGIFStdy> {
    DECLARE_SERIAL(CGIFStdy)
public:
    static constexpr const char *kTypeCode = "gif";
    static constexpr const char *kTypeName = "GIF image";
    // One file, one image: a copy lists exactly that file and reads the header again.
    static constexpr bool kSingleFile = true;
    static constexpr bool kCopiesHeader = false;
    static constexpr const char *kOneFileCategory = "";
    CGIFStdy() = default;
};
