// Lossless JPEG frames (DICOM 1.2.840.10008.1.2.4.57 and .70) through the
// decoder of LosslessJpegDecoder.h.  The rows are written as decoded, at the
// data set's depth, as the DICOM reader has always shown them: the
// components side by side, no sign extension, and a frame header of another
// size filling the frame row by row.
#pragma once

#include "FrameDecoder.h"

class LosslessJpegFrameDecoder : public FrameDecoder {
public:
    const char *Name() const override { return "lossless JPEG"; }
    std::string Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                       std::uint8_t *out) override;
};
