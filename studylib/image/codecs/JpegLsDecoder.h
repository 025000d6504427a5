// JPEG-LS frames (lossless and near-lossless) through CharLS.
#pragma once

#include "FrameDecoder.h"

class JpegLsDecoder : public FrameDecoder {
public:
    const char *Name() const override { return "JPEG-LS"; }
    std::string Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                       std::uint8_t *out) override;
};
