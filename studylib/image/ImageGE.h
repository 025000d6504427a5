// One image of a GE study: little-endian frames at the same offset of each
// time slot's file (the study's file records, in slot order).
#pragma once

#include <string>
#include <vector>

#include "Image.h"

class CImageGE : public CImage {
    DECLARE_DYNCREATE(CImageGE)
public:
    CImageGE() = default;
    ~CImageGE() override;
    // slotFiles: the path of each time slot's file (at least one).
    void ICImageGE(int n, CPtStdy *study, int columns, int rows, int bits, int images, long long dataOffset,
                   const std::vector<std::string> &slotFiles);
    void GetRawImage(int frame, void *destination) override;

    long long m_FrameStride = 0;
    std::vector<std::string> m_SlotFiles;
};
