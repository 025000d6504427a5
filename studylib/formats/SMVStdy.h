// SMV studys as the study core sees them: made empty by the factory or for one file of a study,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include "FormatStdy.h"

class CSMVStdy : public CFormatStdy<CSMVStdy> {
    DECLARE_SERIAL(CSMVStdy)
public:
    static constexpr const char *kTypeCode = "smv";
    static constexpr const char *kTypeName = "SMV study";
    CSMVStdy() = default;
    // An empty study of the file; nothing is read.
    CSMVStdy(const char *path, int fileSize) { InitForFile(path, fileSize); }
};
