// TIFF studys as the study core sees them: made empty by the factory or for one file of a study,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include "FormatStdy.h"

class CTiffStdy : public CFormatStdy<CTiffStdy> {
    DECLARE_SERIAL(CTiffStdy)
public:
    static constexpr const char *kTypeCode = "tiff";
    static constexpr const char *kTypeName = "TIFF study";
    CTiffStdy() = default;
    // An empty study of the file; nothing is read.
    CTiffStdy(const char *path, int fileSize) { InitForFile(path, fileSize); }
    bool CanHaveAuxStudy() override { return true; }
    bool IsMyAuxStudy(CFDS *file) override { return TakeInAuxStudy(file); }
    bool GetAuxClaimKey(std::string &key) override { return TakeInAuxKey(key); }
};
