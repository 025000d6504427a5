// A JPEG picture as a study of one image: grey (8 or 12 bits) or RGB.
#pragma once

#include <string>

#include "FormatStdy.h"

class CJPEGStdy : public CFormatStdy<CJPEGStdy> {
    DECLARE_SERIAL(CJPEGStdy)
public:
    static constexpr const char *kTypeCode = "jpeg";
    static constexpr const char *kTypeName = "JPEG image study";
    // One file, one image: a copy lists exactly that file and reads the header again.
    static constexpr bool kSingleFile = true;
    static constexpr bool kCopiesHeader = false;
    static constexpr const char *kOneFileCategory = "Jpeg studies can have only 1 file/image";
    // Larger files are not taken for pictures of a study.
    static constexpr long long kMaxFileSize = 2000000;
    CJPEGStdy() = default;

    int ProbeSignature(CFile &file);
    std::int16_t ReadHead();
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);
    int GetPhotometric() override;
    CString GetModality() override { return "SC"; }

    std::string m_FileDate;
    long long m_FileBytes = 0;
    long long m_RawSize = 0;
};
