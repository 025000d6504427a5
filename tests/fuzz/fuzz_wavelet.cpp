// The wavelet decoder on any stream: only the library's exceptions come out;
// a decoded image has the size its header gives, finite samples, and the
// file routine writes no more samples than the caller's buffer holds.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BitReader.h"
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

    // The file routine at an offset, into a buffer half the image's size.
    // It decodes the same stream again: small pictures reach all of its own
    // paths, larger ones would only double the time.
    if (codec.Image().size() > 32 * 32)
        return 0;
    std::string stream = "prefix";
    stream.append(reinterpret_cast<const char *>(data), size);
    std::FILE *f = ::fmemopen(stream.data(), stream.size(), "rb");
    FUZZ_CHECK(f != nullptr);
    std::vector<std::uint16_t> out(codec.Image().size() / 2 + 1);
    const long bytes = static_cast<long>((out.size() - 1) * 2);
    if (fuzz::CallAsLibraryCaller([&] { FUZZ_CHECK(GetWVLTImage(f, 6, out.data(), bytes, 0) == 0); })) {
        for (std::size_t i = 0; i + 1 < out.size(); ++i)
            FUZZ_CHECK(out[i] == WaveletCodec::ToSample(codec.Image()[i]));
    }
    FUZZ_CHECK(out.back() == 0);
    std::fclose(f);
    return 0;
}
