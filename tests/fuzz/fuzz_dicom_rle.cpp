// The DICOM RLE frame decoder on any coded frame: the first byte gives the
// picture's shape (samples, bytes per sample, planar), the next two its
// pixel count; the rest is the frame.  Results are only those it names, and
// nothing is written past the exact-size output (the sanitizer watches it).
#include <cstdint>
#include <vector>

#include "DicomRle.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int samples = data[0] & 1 ? 3 : 1;
    const int bytesPerSample = data[0] & 2 ? 2 : 1;
    const bool planar = (data[0] & 4) != 0;
    const int pixels = data[1] << 8 | data[2];
    if (pixels == 0)
        return 0;  // no picture: the decoder is never called for one
    std::vector<std::uint8_t> output(static_cast<std::size_t>(pixels) * samples * bytesPerSample);
    const int result =
        DecodeDicomRLE(data + 3, size - 3, output.data(), output.size(), pixels, samples, bytesPerSample, planar);
    FUZZ_CHECK(result == 0 || result == 3);
    return 0;
}
