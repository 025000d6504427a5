// One frame decoder of studylib/image/codecs (FUZZ_CODING names its coding)
// on any coded frame: the first byte gives the data set's picture (bit 0
// colour, bit 1 16 bits allocated, bit 2 signed, bit 3 planar), the next two
// its columns and rows (1 to 256); the rest is the codestream.  The decoder
// gives a reason or writes the exact-size output, never more (the sanitizer
// watches it).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FrameDecoder.h"
#include "fuzz_input.h"

#ifdef FUZZ_WAVELET_PICTURES
#include "BitReader.h"
#include "library_calls.h"

namespace {
// The wavelet codec decodes the picture its stream's header gives, whatever
// the frame's size: pictures over 48 x 48 take the same paths (the pyramid
// has the same subbands at any size) and only cost time and memory.
bool PictureTooLarge(const std::uint8_t *coded, std::size_t length)
{
    std::int32_t width = 0, height = 0;
    const bool read = fuzz::CallAsLibraryCaller([&] {
        BitReader bits(coded, length);
        width = ReadPositiveInteger(bits);
        height = ReadPositiveInteger(bits);
    });
    return read && width > 0 && height > 0 && static_cast<std::int64_t>(width) * height > 48 * 48;
}
}  // namespace
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    FrameLayout layout;
    layout.samples = data[0] & 1 ? 3 : 1;
    layout.bitsAllocated = data[0] & 2 ? 16 : 8;
    layout.isSigned = (data[0] & 4) != 0;
    layout.planar = (data[0] & 8) != 0;
    layout.columns = data[1] + 1;
    layout.rows = data[2] + 1;
#ifdef FUZZ_WAVELET_PICTURES
    if (PictureTooLarge(data + 3, size - 3))
        return 0;
#endif
    std::unique_ptr<FrameDecoder> decoder = MakeFrameDecoder(FUZZ_CODING);
    FUZZ_CHECK(decoder != nullptr);
    std::vector<std::uint8_t> output(layout.FrameBytes());
    const std::string reason = decoder->Decode(data + 3, size - 3, layout, output.data());
    FUZZ_CHECK(reason.size() < 4096);
    return 0;
}
