// One image of a Toshiba study: raw frames at the image's offset, each time
// slot one block of all the images further.
#pragma once

#include "Image.h"

class CImageToshiba : public CImage {
    DECLARE_DYNCREATE(CImageToshiba)
public:
    CImageToshiba() = default;
    ~CImageToshiba() override;
    void ICImageToshiba(int n, const char *path, int columns, int rows, int bits, bool bigEndian, long long dataOffset,
                        int timeSlots, int imageTotal);
    void GetRawImage(int frame, void *destination) override;
    bool IsFloat() override { return true; }

    std::uint8_t m_ByteOrder = 0;
    long long m_FrameStride = 0;
};
