// Interfile studys as the study core sees them: made empty by the factory or for one file of a study,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include <string>

#include "FormatStdy.h"

class CIfileStdy : public CFormatStdy<CIfileStdy> {
    DECLARE_SERIAL(CIfileStdy)
public:
    static constexpr const char *kTypeCode = "intf";
    static constexpr const char *kTypeName = "Interfile study";
    CIfileStdy() = default;
    // An empty study of the file; nothing is read.
    CIfileStdy(const char *path, int fileSize) { InitForFile(path, fileSize); }
    bool CanHaveAuxStudy() override { return true; }
    bool IsMyAuxStudy(CFDS *file) override { return TakeInAuxStudy(file); }
    bool GetAuxClaimKey(std::string &key) override { return TakeInAuxKey(key); }
    // The data file the header names (with or without a folder); null before the header is read.
    const char *GetAuxFileName() override { return m_AuxName.empty() ? nullptr : m_AuxName.c_str(); }
    std::string m_AuxName;
};
