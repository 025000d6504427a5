// A Macintosh PICT version 2 picture as a study of one 8-bit grey image.
#pragma once

#include "FormatStdy.h"

class CPictStdy : public CFormatStdy<CPictStdy> {
    DECLARE_SERIAL(CPictStdy)
public:
    static constexpr const char *kTypeCode = "pict";
    static constexpr const char *kTypeName = "Pict version 2";
    // One file, one image: a copy lists exactly that file and reads the header again.
    static constexpr bool kSingleFile = true;
    static constexpr bool kCopiesHeader = false;
    static constexpr const char *kOneFileCategory = "Sanity check";
    CPictStdy() = default;

    int ProbeSignature(CFile &file);
    std::int16_t ReadHead();
    void FillStdyInfo(StudyInfo &info);
    static const CRuntimeClass *ReaderClass();
    void InitReader(CImage &image, int n);
    CString GetModality() override { return "SC"; }

    bool m_BigEndianFile = true;
    int m_Top = 0, m_Left = 0, m_Bottom = 0, m_Right = 0;
    int m_VersionOp = 0, m_Version = 0;
};
