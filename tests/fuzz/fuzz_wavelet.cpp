// The wavelet decoder on any stream: only the library's exceptions come out;
// a decoded image has the size its header gives, finite samples, and the
// frame decoder writes the same samples, no more than the frame holds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BitReader.h"
#include "FrameDecoder.h"
#include "WaveletCodec.h"
#include "WaveletTestStream.h"
#include "fuzz_input.h"
#include "library_calls.h"

namespace {

// With CORVANE_FUZZ_SEEDS set: writes seeds made the way the ordinary tests
// make their streams, then ends the program.
void MakeSeeds(const std::string &folder)
{
    std::filesystem::create_directories(folder);
    auto put = [&](const std::string &name, const TestBitWriter &w) {
        std::ofstream(folder + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char *>(w.Bytes().data()), static_cast<std::streamsize>(w.Bytes().size()));
    };
    put("constant_37x20", ConstantStream(37, 20, 5120));
    put("constant_5x3_negative", ConstantStream(5, 3, -5120));
    put("layered_24x24", ZeroMeanLayeredStream());
    std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (const char *seeds = std::getenv("CORVANE_FUZZ_SEEDS"))
        MakeSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Pictures up to 48 x 48: the pyramid has the same subbands at any size
    // (none empty from 32 x 32 up), so larger pictures take the same paths
    // and only cost time.
    std::int32_t width = 0, height = 0;
    if (!fuzz::CallAsLibraryCaller([&] {
            BitReader bits(data, size);
            width = ReadPositiveInteger(bits);
            height = ReadPositiveInteger(bits);
        }))
        return 0;
    if (width > 0 && height > 0 && static_cast<std::int64_t>(width) * height > 48 * 48)
        return 0;

    WaveletCodec codec;
    if (!fuzz::CallAsLibraryCaller([&] { codec.Decode(data, size); }))
        return 0;
    FUZZ_CHECK(codec.Width() == width && codec.Height() == height);
    FUZZ_CHECK(codec.Image().size() == static_cast<std::size_t>(width) * height);
    for (double v : codec.Image())
        FUZZ_CHECK(std::isfinite(v));

    // The frame decoder of the codec table, into a frame of half the image's
    // samples (a sentinel after it): it writes the samples the frame holds,
    // the codec's own.  It decodes the same stream again: small pictures
    // reach all of its own paths, larger ones would only double the time.
    if (codec.Image().size() > 32 * 32)
        return 0;
    FrameLayout layout;
    layout.columns = static_cast<int>(codec.Image().size() / 2);
    layout.rows = 1;
    layout.bitsAllocated = 16;
    std::vector<std::uint16_t> out(static_cast<std::size_t>(layout.columns) + 1, 0);
    std::unique_ptr<FrameDecoder> decoder = MakeFrameDecoder(kCodingWavelet);
    FUZZ_CHECK(decoder->Decode(data, size, layout, reinterpret_cast<std::uint8_t *>(out.data())).empty());
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        FUZZ_CHECK(out[i] == WaveletCodec::ToSample(codec.Image()[i]));
    FUZZ_CHECK(out.back() == 0);
    return 0;
}
