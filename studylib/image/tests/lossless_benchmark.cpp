// Decoding speed of our lossless JPEG decoder against DCMTK's IJG-based
// decompressors on the same 512 x 512 streams, made by DCMTK's compressors:
// 16-bit with predictors 1 and 7, 12-bit with predictor 1.
#include <benchmark/benchmark.h>

#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdijg12.h>
#include <dcmtk/dcmjpeg/djdijg16.h>
#include <dcmtk/dcmjpeg/djeijg12.h>
#include <dcmtk/dcmjpeg/djeijg16.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "LosslessJpegDecoder.h"

namespace {
constexpr int kSize = 512;

DJCodecParameter Parameters()
{
    return DJCodecParameter(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never, EPC_default);
}

// A smooth picture with noise, as a scan looks.
std::vector<Uint16> Picture(int bits)
{
    // Seeding with the bit depth makes the picture repeatable: main calls Picture again and
    // expects exactly the samples that Compress encoded.
    std::mt19937 random(bits);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double top = (1 << bits) - 1;
    std::vector<Uint16> out(kSize * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // The waves keep the mean between 0.15 and 0.75 of the top value, and the noise has a
            // deviation of 1% of it, about 655 at 16 bits. The clamp on the next line matters
            // because converting a double outside the range of Uint16 is undefined.
            double v = top * (0.45 + 0.3 * std::sin(x / 40.0) * std::cos(y / 30.0)) + top * 0.01 * noise(random);
            out[y * kSize + x] = static_cast<Uint16>(std::clamp(v, 0.0, top));
        }
    return out;
}

struct Case {
    const char *name;
    int bits;
    int predictor;
    std::vector<Uint8> stream;
};

std::vector<Uint8> Compress(int bits, int predictor)
{
    DJCodecParameter parameters = Parameters();
    std::vector<Uint16> picture = Picture(bits);
    Uint8 *coded = nullptr;
    Uint32 length = 0;
    OFCondition status;
    // The bit depth picks the DCMTK class, and Dcmtk and main must split at the same 12 bits to
    // get the matching decompressor. The last constructor argument is the point transform; 0 drops
    // no low bits, so the decoded samples can equal the picture.
    if (bits > 12) {
        DJCompressIJG16Bit compressor(parameters, EJM_lossless, predictor, 0);
        status = compressor.encode(kSize, kSize, EPI_Monochrome2, 1, picture.data(), coded, length);
    } else {
        DJCompressIJG12Bit compressor(parameters, EJM_lossless, predictor, 0);
        status = compressor.encode(kSize, kSize, EPI_Monochrome2, 1, picture.data(), coded, length);
    }
    // Without a stream there is nothing to measure, so setup stops here.
    if (status.bad() || !coded)
        std::abort();
    // The encoder hands over an array allocated with new[], so it is copied into a vector and then
    // released with delete[].
    std::vector<Uint8> stream(coded, coded + length);
    delete[] coded;
    return stream;
}

void Ours(benchmark::State &state, const Case *c)
{
    std::vector<Uint16> out(kSize * kSize);
    for (auto _ : state) {
        // The buffer size is in bytes, hence twice the sample count. The depth is 16 even for the
        // 12-bit case, since each sample goes into a 16-bit word.
        std::int16_t result = DecompLosslessJPEG(c->stream.data(), c->stream.size(), out.data(), out.size() * 2, 16);
        if (result != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void Dcmtk(benchmark::State &state, const Case *c)
{
    DJCodecParameter parameters = Parameters();
    std::unique_ptr<DJDecoder> decoder;
    if (c->bits > 12)
        decoder = std::make_unique<DJDecompressIJG16Bit>(parameters, OFFalse);
    else
        decoder = std::make_unique<DJDecompressIJG12Bit>(parameters, OFFalse);
    std::vector<Uint16> out(kSize * kSize);
    // DCMTK's decode takes a non-const pointer, so the shared stream is copied, once and outside
    // the timed loop.
    std::vector<Uint8> stream = c->stream;
    for (auto _ : state) {
        // The decompressor is set up again for each stream, so this cost is part of DCMTK's
        // measured time.
        decoder->init();
        if (decoder->decode(stream.data(), static_cast<Uint32>(stream.size()), reinterpret_cast<Uint8 *>(out.data()),
                            static_cast<Uint32>(out.size() * 2), OFFalse)
                .bad())
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
}
}  // namespace

int main(int argc, char **argv)
{
    // The benchmarks keep pointers to these elements until they run, so the array must outlive the
    // registration loop.
    static Case cases[] = {
        {"p1_16", 16, 1, Compress(16, 1)},
        {"p7_16", 16, 7, Compress(16, 7)},
        {"p1_12", 12, 1, Compress(12, 1)},
    };
    // Both decoders must make the same pixels before their times mean anything.
    for (const Case &c : cases) {
        std::vector<Uint16> ours(kSize * kSize), theirs(kSize * kSize);
        DecompLosslessJPEG(c.stream.data(), c.stream.size(), ours.data(), ours.size() * 2, 16);
        DJCodecParameter parameters = Parameters();
        std::unique_ptr<DJDecoder> decoder;
        if (c.bits > 12)
            decoder = std::make_unique<DJDecompressIJG16Bit>(parameters, OFFalse);
        else
            decoder = std::make_unique<DJDecompressIJG12Bit>(parameters, OFFalse);
        std::vector<Uint8> stream = c.stream;
        decoder->init();
        decoder->decode(stream.data(), static_cast<Uint32>(stream.size()), reinterpret_cast<Uint8 *>(theirs.data()),
                        static_cast<Uint32>(theirs.size() * 2), OFFalse);
        // Both buffers start as zeros, so two failed decodes would still agree with each other.
        // The comparison with the source picture catches that case.
        if (ours != theirs || ours != Picture(c.bits)) {
            std::fprintf(stderr, "%s: the decoders disagree\n", c.name);
            return 1;
        }
    }
    // The loop variable is a reference, so &c is the address of the array element and stays valid
    // after the loop.
    for (const Case &c : cases) {
        benchmark::RegisterBenchmark((std::string("lossless_ours/") + c.name).c_str(), Ours, &c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("lossless_dcmtk/") + c.name).c_str(), Dcmtk, &c)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
