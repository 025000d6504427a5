// One frame of an AVI movie, decoded by its study into the RGB buffer.  The
// movie file is the only other copy of the pixels: once the buffers are freed
// (a filter change, a reader that keeps one image in memory at a time) the
// frame is read again through the study.
#pragma once

#include <cstdint>

#include "Image.h"

class CImageAVI : public CImage {
    DECLARE_DYNCREATE(CImageAVI)
public:
    CImageAVI() = default;
    ~CImageAVI() override;
    // frame: the stored DIB rows (width x height x bits / 8 bytes); height
    // negative for top-down rows; compression and masks from the format
    // (masks: red, green, blue of a bit-field frame, else null).
    void ICImageAVI(int index, CPtStdy *study, const std::uint8_t *frame, int width, int height, int bitCount,
                    std::uint32_t compression, const std::uint32_t *masks);
    // The RGB buffer; when it was freed, the frame read again from the movie.
    std::uint8_t *GetImageRGB(int frame) override;

    std::FILE *m_File2 = nullptr;
};
