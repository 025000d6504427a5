// The image of a TIFF study: the strips of one image, grey (1 to 8, 16 or
// 32 bits per sample, black- or white-is-zero), RGB (chunky or planar) or
// palette colour, uncompressed or PackBits.
#pragma once

#include <cstdint>
#include <vector>

#include "Image.h"

// What the study read from the image file directory.
struct TiffImageLayout {
    int width = 0, height = 0;
    int bitsPerSample = 8;
    int samplesPerPixel = 1;
    bool bigEndian = false;
    int compression = 1;
    std::vector<std::uint32_t> stripOffsets, stripByteCounts;
    int rowsPerStrip = 0;
    int photometric = 1;
    int planarConfig = 1;
    const std::uint16_t *colorMap = nullptr;  // the study's, 3 x colorCount values
    int colorMapValues = 0;
    int colorCount = 0;
    long baseOffset = 0;
};

class CImageTiff : public CImage {
    DECLARE_DYNCREATE(CImageTiff)
public:
    CImageTiff() = default;
    ~CImageTiff() override;
    void ICImageTiff(int index, const char *path, CPtStdy *owner, const TiffImageLayout &layout);
    void GetRawImage(int frame, void *destination) override;
    std::uint8_t *GetImageRGB(int frame) override;

    // PackBits: expands src into at most dstLength bytes; returns the bytes made.
    static int UnPackBits(const std::uint8_t *src, std::uint8_t *dst, int srcLength, int dstLength);

    // Reads strips [first, first + count) as rows of rowBytes bytes into
    // destination (rows x rowBytes bytes), each strip bounded by what is
    // left of the destination; false when they hold too little data or a
    // seek fails (errno set, or 0 for missing data).
    bool ReadStrips(std::uint8_t *destination, int rows, int rowBytes, int first, int count);

    TiffImageLayout m_Layout;

private:
    void OpenStream(const char *context, const char *category);
    void CloseStream();
    // Reads the samples of one plane (or all chunky samples) with bits per
    // sample below 8 unpacked to one byte each; 8, 16 and 32 as stored.
    void ReadPlane(std::uint8_t *out, int samplesPerRow, int first, int count, const char *context,
                   const char *category);
};
