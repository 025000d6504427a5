// Toshiba studys as the study core sees them: made empty by the factory,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include "FormatStdy.h"

class CToshibaStdy : public CFormatStdy<CToshibaStdy> {
    DECLARE_SERIAL(CToshibaStdy)
public:
    static constexpr const char *kTypeCode = "tosh";
    static constexpr const char *kTypeName = "Toshiba study";
    CToshibaStdy() = default;
    bool CanHaveAuxStudy() override { return true; }
};
