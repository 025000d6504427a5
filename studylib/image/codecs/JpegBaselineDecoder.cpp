#include "JpegBaselineDecoder.h"

#include <cstring>

#include "JpegFrames.h"

namespace {
JpegColours ColoursOf(SampleColours colours)
{
    switch (colours) {
    case SampleColours::kRGB: return kJpegColoursRGB;
    case SampleColours::kYCbCr: return kJpegColoursYCbCr;
    default: return kJpegColoursUnknown;
    }
}
}  // namespace

std::string JpegBaselineDecoder::Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                                        std::uint8_t *out)
{
    const long size = static_cast<long>(layout.FrameBytes());
    // The 12-bit library takes the frames of 16 bits allocated, the 8-bit one
    // the others: a stream of the other precision is refused by its library.
    const std::string reason = layout.bitsAllocated == 16
                                   ? DecodeJpeg12InMemory(coded, length, out, size)
                                   : DecodeJpeg8InMemory(coded, length, out, size, ColoursOf(layout.colours));
    // The 8-bit library leaves rubbish in the last two rows of some pictures.
    if (reason.empty() && layout.bitsAllocated == 8 && layout.rows >= 2) {
        const std::size_t row = static_cast<std::size_t>(layout.columns) * layout.samples;
        std::memset(out + row * (layout.rows - 2), 0, row * 2);
    }
    return reason;
}
