// JPEG 2000 frames (lossless and lossy, Part 1) and High-Throughput JPEG
// 2000 frames (Part 15) through OpenJPEG, which decodes both; the
// reversible and irreversible colour transforms (YBR_RCT, YBR_ICT) are undone
// by it, so colour comes out as RGB.
#pragma once

#include "FrameDecoder.h"

class Jpeg2000Decoder : public FrameDecoder {
public:
    explicit Jpeg2000Decoder(bool highThroughput) : m_HighThroughput(highThroughput) {}
    const char *Name() const override { return m_HighThroughput ? "HTJ2K" : "JPEG 2000"; }
    std::string Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                       std::uint8_t *out) override;

private:
    bool m_HighThroughput;
};
