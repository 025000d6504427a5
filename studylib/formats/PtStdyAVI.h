// AVI movies as the study core sees them: made empty by the factory,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include "FormatStdy.h"

class CPtStdyAVI : public CFormatStdy<CPtStdyAVI> {
    DECLARE_SERIAL(CPtStdyAVI)
public:
    static constexpr const char *kTypeCode = "avi";
    static constexpr const char *kTypeName = "AVI movie";
    // One file, one image: a copy lists exactly that file and reads the header again.
    static constexpr bool kSingleFile = true;
    static constexpr bool kCopiesHeader = false;
    static constexpr const char *kOneFileCategory = "Sanity check";
    CPtStdyAVI() = default;
};
