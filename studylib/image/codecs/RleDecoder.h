// DICOM RLE frames (PS3.5 annex G): a 64-byte header of segment offsets, then
// one PackBits segment per byte plane, most significant byte of each sample
// first.  A frame is decoded only when its header and every segment agree
// with the data set: one segment per byte plane, each decoding to exactly one
// byte per pixel (a damaged or cut segment whose runs end short of it or run
// past it is refused with the segment's number, never shown with zeros).
// What follows a segment's last needed run (a pad byte) is not read.
#pragma once

#include "FrameDecoder.h"

class RleDecoder : public FrameDecoder {
public:
    const char *Name() const override { return "RLE"; }
    // The byte planes of 32-bit samples are decoded too.
    bool TakesBitsAllocated(int bits) const override { return bits == 8 || bits == 16 || bits == 32; }
    std::string Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                       std::uint8_t *out) override;
};
