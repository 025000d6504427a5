// JPEG XL frames (lossless, lossy and recompressed JPEG, decoded to pixels)
// through libjxl, on the calling thread.
#pragma once

#include "FrameDecoder.h"

class JpegXlDecoder : public FrameDecoder {
public:
    const char *Name() const override { return "JPEG XL"; }
    std::string Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                       std::uint8_t *out) override;
};
