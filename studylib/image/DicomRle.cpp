#include "DicomRle.h"

#include <cstring>

namespace {
std::uint32_t ReadLE32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
           | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
}  // namespace

int DecodeDicomRLE(const std::uint8_t *coded, std::size_t codedLength, std::uint8_t *output, std::size_t outputBytes,
                   int pixels, int samples, int bytesPerSample, bool planar)
{
    if (!coded || !output)
        return 2;
    if (codedLength < 64 || pixels < 0 || samples < 1 || bytesPerSample < 1)
        return 3;
    const std::uint32_t count = ReadLE32(coded);
    if (count < 1 || count > 15)
        return 3;
    std::uint32_t offsets[16];
    for (std::uint32_t k = 0; k < count; ++k) {
        offsets[k] = ReadLE32(coded + 4 + 4 * k);
        if ((k == 0 && offsets[k] != 64) || (k > 0 && offsets[k] < offsets[k - 1]) || offsets[k] > codedLength)
            return 3;
    }
    std::memset(output, 0, outputBytes);
    const int planes = samples * bytesPerSample;
    for (std::uint32_t k = 0; k < count && static_cast<int>(k) < planes; ++k) {
        const int sample = static_cast<int>(k) / bytesPerSample;
        const int byteInSample = bytesPerSample - 1 - static_cast<int>(k) % bytesPerSample;
        // Where pixel p of this plane goes, and the step between pixels.
        std::size_t at, step;
        if (planar) {
            at = (static_cast<std::size_t>(sample) * pixels) * bytesPerSample + byteInSample;
            step = bytesPerSample;
        } else {
            at = static_cast<std::size_t>(sample) * bytesPerSample + byteInSample;
            step = static_cast<std::size_t>(samples) * bytesPerSample;
        }
        std::size_t pos = offsets[k];
        const std::size_t end = k + 1 < count ? offsets[k + 1] : codedLength;
        int written = 0;
        auto put = [&](std::uint8_t v) {
            if (written < pixels) {
                const std::size_t o = at + static_cast<std::size_t>(written) * step;
                if (o < outputBytes)
                    output[o] = v;
                ++written;
            }
        };
        while (pos < end && written < pixels) {
            const auto n = static_cast<std::int8_t>(coded[pos++]);
            if (n >= 0) {
                for (int i = 0; i <= n && pos < end; ++i)
                    put(coded[pos++]);
            } else if (n != -128) {
                if (pos >= end)
                    break;
                const std::uint8_t v = coded[pos++];
                for (int i = 0; i < 1 - n; ++i)
                    put(v);
            }
        }
    }
    return 0;
}
