// One image of an ADAC study: big-endian frames after the keyed header, one
// per time slot, laid out by projection or by time slot.
#pragma once

#include <cstdint>

#include "Image.h"

class CImageADAC : public CImage {
    DECLARE_DYNCREATE(CImageADAC)
public:
    CImageADAC() = default;
    ~CImageADAC() override;
    // The study's values: columns, rows, bits, time slots, data offset of the
    // first image, image count, and whether each image's time slots follow it.
    struct Layout {
        int columns = 0, rows = 0, bits = 0, timeSlots = 1, images = 0;
        long long dataOffset = 0;
        bool projectionLayout = false;
    };
    void ICImageADAC(int n, const char *path, CPtStdy *study, const Layout &layout);
    void GetRawImage(int frame, void *destination) override;
    bool IsFloat() override { return m_Depth == 32; }

    long long m_FrameStride = 0;
    long long m_ImageOffset = 0;
};
