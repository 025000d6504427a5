// The reader of one Interfile image: raw pixels at a byte offset of the data
// file, or a JPEG or wavelet-coded stream there; the header's rescale slope
// and intercept are applied once the pixels are loaded (widening them when
// the results need more room).
#pragma once

#include <cstdint>

#include "Image.h"
#include "IntfHeader.h"

class CImageIntf : public CImage {
    DECLARE_DYNCREATE(CImageIntf)
public:
    CImageIntf() = default;
    ~CImageIntf() override;
    // Image n of the study the record describes.
    void ICImageIntf(int n, const IntfHeader *header);
    void *GetImage(std::int16_t frame) override;
    void GetRawImage(int frame, void *destination) override;
    bool IsFloat() override { return m_NumberFormat == 2; }
    // Pixels widened by the rescale are signed.
    bool IsUnsigned() override { return m_NumberFormat != 1 && m_NumberFormat != 2 && m_Depth == m_StoredDepth; }

    std::int16_t m_ByteOrder = 2;
    std::int16_t m_Compressed = 0;
    std::int16_t m_CompressionKind = 0;
    float m_RescaleSlope = 0;
    float m_RescaleIntercept = 0;
    std::int16_t m_NumberFormat = 0;

private:
    void ReadJpeg(void *destination);
    // Through the wavelet codec's FrameDecoder.
    void ReadWavelet(void *destination);
    // The file's pixels, before any widening by the rescale.
    int m_StoredDepth = 0;
    int m_StoredFrameSize = 0;
};
