// DICOM studys as the study core sees them: made empty by the factory or for one file of a study,
// with the format's summary and companion-file rules.  Reading the format's
// header belongs to the format reader; until it is linked in, no file is
// recognised as this format.
#pragma once

#include "FormatStdy.h"

class CDicomStdy : public CFormatStdy<CDicomStdy> {
    DECLARE_SERIAL(CDicomStdy)
public:
    static constexpr const char *kTypeCode = "dicm";
    static constexpr const char *kTypeName = "DICOM study";
    CDicomStdy() = default;
    // An empty study of the file; nothing is read.
    CDicomStdy(const char *path, int fileSize) { InitForFile(path, fileSize); }
};
