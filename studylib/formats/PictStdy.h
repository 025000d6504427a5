// PICT images as the study core sees them: made empty by the factory,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include "FormatStdy.h"

class CPictStdy : public CFormatStdy<CPictStdy> {
    DECLARE_SERIAL(CPictStdy)
public:
    static constexpr const char *kTypeCode = "pict";
    static constexpr const char *kTypeName = "PICT image";
    CPictStdy() = default;
};
