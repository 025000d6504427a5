/*
 * Rebuilds a frame from run-length coded byte planes. The decoder first checks the header's
 * segment count and offsets against the layout, then expands the segments one by one, each
 * scattering its bytes over the output with a fixed stride so that together they form whole
 * samples. The first fault ends the work with a text, and the planes written before it stay in the
 * output.
 */
#include "RleDecoder.h"

#include <string>

namespace {
std::uint32_t ReadLE32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Decodes the segment coded[begin, end) into exactly `pixels` bytes, written
// `step` bytes apart from `at`: empty, or why the segment does not hold them.
std::string DecodeSegment(const std::uint8_t *coded, std::size_t begin, std::size_t end, std::size_t pixels,
                          std::uint8_t *at, std::size_t step)
{
    std::size_t pos = begin;
    std::size_t written = 0;
    while (written < pixels) {
        if (pos >= end)
            return "ends after " + std::to_string(written) + " of its " + std::to_string(pixels) + " bytes";
        // The control byte is signed: 2 announces three literal bytes, while 0xFE, read as -2,
        // announces one byte repeated three times.
        const auto n = static_cast<std::int8_t>(coded[pos++]);
        if (n == -128)
            continue;  // no operation
        const std::size_t count = n >= 0 ? static_cast<std::size_t>(n) + 1 : static_cast<std::size_t>(1 - n);
        // Checked before anything is written, so a run can never leave the plane; the subtraction
        // cannot wrap because written stays at or below pixels.
        if (count > pixels - written)
            return "runs past its " + std::to_string(pixels) + " bytes (a run of " + std::to_string(count) + " at byte "
                   + std::to_string(written) + ")";
        if (n >= 0) {
            // Compared with the bytes left rather than by adding to pos; pos is at most end here,
            // so the difference cannot wrap.
            if (count > end - pos)
                return "ends inside a literal run after " + std::to_string(written + (end - pos)) + " of its "
                       + std::to_string(pixels) + " bytes";
            for (std::size_t i = 0; i < count; ++i)
                at[(written + i) * step] = coded[pos + i];
            pos += count;
        } else {
            if (pos >= end)
                return "ends inside a replicate run after " + std::to_string(written) + " of its "
                       + std::to_string(pixels) + " bytes";
            const std::uint8_t v = coded[pos++];
            for (std::size_t i = 0; i < count; ++i)
                at[(written + i) * step] = v;
        }
        written += count;
    }
    return {};
}
}  // namespace

std::string RleDecoder::Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                               std::uint8_t *out)
{
    if (length < 64)
        return "the frame's " + std::to_string(length) + " bytes do not hold the 64-byte RLE header";
    const int bytesPerSample = layout.bitsAllocated / 8;
    const std::size_t pixels = static_cast<std::size_t>(layout.columns) * layout.rows;
    const std::uint32_t count = ReadLE32(coded);
    const std::uint32_t planes = static_cast<std::uint32_t>(layout.samples * bytesPerSample);
    if (count != planes)
        return "the header gives " + std::to_string(count) + " segments, the data set's " + std::to_string(layout.samples)
               + " samples of " + std::to_string(layout.bitsAllocated) + " bits need " + std::to_string(planes);
    // At most 15 segments fit the header (planes is at most 3 x 4).
    std::uint32_t offsets[16];
    for (std::uint32_t k = 0; k < count; ++k) {
        offsets[k] = ReadLE32(coded + 4 + 4 * k);
        // The first segment must follow the header directly and later ones may not go backwards.
        // With the length check below, this keeps each segment's begin at or before its end, which
        // DecodeSegment relies on. Equal offsets pass here and give an empty segment, which is
        // refused there if pixels are expected.
        const bool fits = k == 0 ? offsets[k] == 64 : offsets[k] >= offsets[k - 1];
        if (!fits || offsets[k] > length)
            return "segment " + std::to_string(k + 1) + " starts at byte " + std::to_string(offsets[k])
                   + (k == 0 ? ", not right after the 64-byte header"
                             : ", outside its frame of " + std::to_string(length) + " bytes or before segment "
                                   + std::to_string(k));
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        // Segments run sample by sample, and within a sample from high to low byte. With three
        // 16-bit samples, segment index 2 is sample 1 and byte 1 of it: interleaved it starts at 1
        // * 2 + 1 = 3 with a step of 6, planar at 2 * pixels + 1 with a step of 2.
        const int sample = static_cast<int>(k) / bytesPerSample;
        // Machine (little-endian) order: the first segment holds the high bytes.
        const int byteInSample = bytesPerSample - 1 - static_cast<int>(k) % bytesPerSample;
        std::size_t at, step;
        if (layout.planar) {
            at = static_cast<std::size_t>(sample) * pixels * bytesPerSample + byteInSample;
            step = bytesPerSample;
        } else {
            at = static_cast<std::size_t>(sample) * bytesPerSample + byteInSample;
            step = static_cast<std::size_t>(layout.samples) * bytesPerSample;
        }
        // The header gives no end for a segment, so the next offset serves, or the frame's length
        // for the last one.
        const std::size_t end = k + 1 < count ? offsets[k + 1] : length;
        const std::string wrong = DecodeSegment(coded, offsets[k], end, pixels, out + at, step);
        if (!wrong.empty())
            return "segment " + std::to_string(k + 1) + " of " + std::to_string(count) + " " + wrong;
    }
    return {};
}
