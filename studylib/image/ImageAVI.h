// One frame of an AVI movie, decoded by its study into the RGB buffer.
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

    std::FILE *m_File2 = nullptr;
};
