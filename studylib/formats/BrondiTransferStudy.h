// Transfer file studys as the study core sees them: made empty by the factory or for one file of a study,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include "FormatStdy.h"

class CBrondiTransferStudy : public CFormatStdy<CBrondiTransferStudy> {
    DECLARE_SERIAL(CBrondiTransferStudy)
public:
    static constexpr const char *kTypeCode = "stf";
    static constexpr const char *kTypeName = "Transfer file study";
    CBrondiTransferStudy() = default;
    // An empty study of the file; nothing is read.
    CBrondiTransferStudy(const char *path, int fileSize) { InitForFile(path, fileSize); }
    bool CanHaveAuxStudy() override { return true; }
};
