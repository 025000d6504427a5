// Picker studys as the study core sees them: made empty by the factory or for one file of a study,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include "FormatStdy.h"

class CPickerStdy : public CFormatStdy<CPickerStdy> {
    DECLARE_SERIAL(CPickerStdy)
public:
    static constexpr const char *kTypeCode = "pckr";
    static constexpr const char *kTypeName = "Picker study";
    CPickerStdy() = default;
    // An empty study of the file; nothing is read.
    CPickerStdy(const char *path, int fileSize) { InitForFile(path, fileSize); }
    // More than one frame group in the header: further files may belong to the study.
    bool CanHaveAuxStudy() override { return m_HeaderCount > 1; }
    int m_HeaderCount = 0;
    bool IsMyAuxStudy(CFDS *file) override { return TakeInAuxStudy(file); }
    bool GetAuxClaimKey(std::string &key) override { return TakeInAuxKey(key); }
};
