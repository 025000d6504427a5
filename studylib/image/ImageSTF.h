// One image of a transfer file: raw pixels or an 8-bit JPEG stream at the
// image's place after the description, read whole on the first request.
#pragma once

#include <cstdint>

#include "Image.h"

class CStfFile;
class CStfImageEntry;

class CImageSTF : public CImage {
    DECLARE_DYNCREATE(CImageSTF)
public:
    CImageSTF() = default;
    ~CImageSTF() override;
    void ICImageSTF(int n, const CStfImageEntry &entry, const CStfFile &description, const char *path);
    void *GetImage(std::int16_t frame) override;

    std::int16_t m_ByteOrder = 0;
    std::int16_t m_Compressed = 0;
    std::int16_t m_CompressionCode = 0;

private:
    // Reads or decodes the pixels into buffer; the file is open.
    void ReadPixels(std::uint8_t *buffer);
};
