// An AVI movie as a study: one RGB image per video frame of its first video
// stream (uncompressed 15/16/24-bit frames).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FormatStdy.h"
#include "avireader.h"

class CPtStdyAVI : public CFormatStdy<CPtStdyAVI> {
    DECLARE_SERIAL(CPtStdyAVI)
public:
    static constexpr const char *kTypeCode = "AVI";
    static constexpr const char *kTypeName = "AVI image study";
    // One file: a copy lists exactly that file and reads the header again.
    static constexpr bool kSingleFile = true;
    static constexpr bool kCopiesHeader = false;
    static constexpr const char *kOneFileCategory = "Sanity check";
    CPtStdyAVI() = default;

    int ProbeSignature(CFile &file);
    std::int16_t ReadHead();
    void FillStdyInfo(StudyInfo &info);
    std::int16_t InitImage(int n, CImage **out) override;
    // The frames that really read: the stream header's length may promise
    // more than the file holds, so the images are made once and counted.
    int GetNumImages() override;
    int GetPhotometric() override { return 2; }
    CString GetModality() override { return "SC"; }

    std::string m_Caps;
    int m_Divisor = 1;
    long long m_RawSize = 0;
    avi::AVIFILEINFO m_FileInfo{};
    avi::AVISTREAMINFO m_StreamInfo{};
    std::vector<std::uint8_t> m_Format;  // the stream's bitmap header (and masks)
    int m_CountedImages = 0;             // 0: not counted yet
};
