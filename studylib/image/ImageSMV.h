// One image of an SMV study: big-endian frames after the 2604-byte header,
// each time slot one block of the images further; screen saves of several
// colour planes fold their 8-bit values onto each plane's band.
#pragma once

#include "Image.h"

class CImageSMV : public CImage {
    DECLARE_DYNCREATE(CImageSMV)
public:
    CImageSMV() = default;
    ~CImageSMV() override;
    struct Layout {
        int columns = 0, rows = 0, bits = 0, timeSlots = 1, imagesPerSlot = 0, colourPlanes = 1;
        bool real = false, isUnsigned = false;
    };
    void ICImageSMV(int n, const char *path, CPtStdy *study, const Layout &layout);
    void GetRawImage(int frame, void *destination) override;
    bool IsFloat() override { return m_Real; }
    bool IsUnsigned() override { return m_Unsigned; }

    static constexpr long long kDataOffset = 2604;
    long long m_FrameStride = 0;
    int m_ColourPlanes = 1;
    bool m_Real = false, m_Unsigned = false;
};
