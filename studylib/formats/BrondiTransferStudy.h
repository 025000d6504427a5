// Transfer files: a key/value description of the study ("hdrsize" bytes)
// followed by the pixel data of every image, raw or 8-bit JPEG; the
// description's "STFimage" entries give each image's place.
#pragma once

#include <cstdint>

#include "FormatStdy.h"
#include "StfFile.h"

class CBrondiTransferStudy : public CFormatStdy<CBrondiTransferStudy> {
    DECLARE_SERIAL(CBrondiTransferStudy)
public:
    static constexpr const char *kTypeCode = "stf";
    static constexpr const char *kTypeName = "Brondi Transfer File";
    CBrondiTransferStudy() = default;
    // An empty study of the file; nothing is read.
    CBrondiTransferStudy(const char *path, int fileSize) : CFormatStdy(path, fileSize) {}
    CBrondiTransferStudy(const CBrondiTransferStudy &other);

    // Reads the description by name; 0 when the file is one.
    int OpenStdyFile(const char *path) override;
    std::int16_t GetHead() override;
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);
    bool CanHaveAuxStudy() override { return true; }

    // The study kind of a "type of data" text.
    static const char *StudyKind(const char *typeOfData);

    CStfFile m_Description;
    bool m_DescriptionRead = false;
    int m_Images = 0;
};
