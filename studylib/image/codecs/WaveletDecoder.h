// Frames of the wavelet codec (WaveletCodec.h), in DICOM (private pixel data
// marked as wavelet) and Interfile images alike.  The decoded samples are
// written as the readers have always shown them: 16-bit samples row by row,
// as many as the frame's bytes hold or the coded image has, whatever the
// bits allocated; the coded image's own size is not checked against the
// layout's.  The codec's exception becomes the reason (its first message).
#pragma once

#include "FrameDecoder.h"

class WaveletDecoder : public FrameDecoder {
public:
    const char *Name() const override { return "wavelet"; }
    bool TakesBitsAllocated(int bits) const override { return bits == 8 || bits == 16 || bits == 32; }
    std::string Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                       std::uint8_t *out) override;
};
