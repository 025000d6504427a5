// ICON studys as the study core sees them: made empty by the factory,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include "FormatStdy.h"

class CICONStdy : public CFormatStdy<CICONStdy> {
    DECLARE_SERIAL(CICONStdy)
public:
    static constexpr const char *kTypeCode = "icon";
    static constexpr const char *kTypeName = "ICON study";
    CICONStdy() = default;
};
