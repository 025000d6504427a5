// GE studys as the study core sees them: made empty by the factory,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include "FormatStdy.h"

class CGEStdy : public CFormatStdy<CGEStdy> {
    DECLARE_SERIAL(CGEStdy)
public:
    static constexpr const char *kTypeCode = "ge";
    static constexpr const char *kTypeName = "GE study";
    CGEStdy() = default;
    bool CanHaveAuxStudy() override { return true; }
    bool IsMyAuxStudy(CFDS *file) override { return TakeInAuxStudy(file); }
    bool GetAuxClaimKey(std::string &key) override { return TakeInAuxKey(key); }
};
