// Baseline and extended (lossy) JPEG frames, DICOM 1.2.840.10008.1.2.4.50
// to .69 but the lossless .57, through the image readers' JPEG libraries
// (jpeglibs): 8-bit streams into frames of 8 bits allocated, 12-bit ones
// into frames of 16; colour as interleaved RGB, a silent stream's colours
// as the data set says.  The frames come out as the DICOM reader has always
// shown them, the two last rows of an 8-bit frame cleared.
#pragma once

#include "FrameDecoder.h"

class JpegBaselineDecoder : public FrameDecoder {
public:
    const char *Name() const override { return "JPEG"; }
    std::string Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                       std::uint8_t *out) override;
};
