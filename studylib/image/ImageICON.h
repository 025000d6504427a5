// One image of an ICON study: each time slot's frame at the offset the
// study's image pointer table gives.
#pragma once

#include <cstdint>
#include <vector>

#include "Image.h"

class CImageICON : public CImage {
    DECLARE_DYNCREATE(CImageICON)
public:
    CImageICON() { m_Frames = 1; }
    ~CImageICON() override;
    // offsets and sizes: one per time slot (the first is the image's own).
    void ICImageICON(int n, const char *path, int columns, int rows, int bits, bool bigEndian,
                     const std::vector<std::int32_t> &offsets, const std::vector<std::int32_t> &sizes);
    void GetRawImage(int frame, void *destination) override;
    bool IsUnsigned() override { return true; }

    std::int16_t m_ByteOrder = 0;
    std::vector<std::int32_t> m_FrameOffsets;
    std::vector<std::int32_t> m_FrameSizes;  // kept, not used for reading
};
