// A GIF picture as a study of one 8-bit grey image.  The classifier never
// takes a GIF file; the study is opened by name.
#pragma once

#include "FormatStdy.h"

class CGIFStdy : public CFormatStdy<CGIFStdy> {
    DECLARE_SERIAL(CGIFStdy)
public:
    static constexpr const char *kTypeCode = "GIF";
    static constexpr const char *kTypeName = "GIF image study";
    // One file, one image: a copy lists exactly that file and reads the header again.
    static constexpr bool kSingleFile = true;
    static constexpr bool kCopiesHeader = false;
    static constexpr const char *kOneFileCategory = "";
    CGIFStdy() = default;

    int ProbeSignature(CFile &) { return 3; }
    std::int16_t ReadHead();
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);
    CString GetModality() override { return "SC"; }

    long long m_FileBytes = 0;
    long long m_RawSize = 0;
};
