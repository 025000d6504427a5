/*
 * Turns a coded byte stream into an image of doubles. One bit reader runs through the whole
 * stream, so the calls must keep its order: dimensions, all subband headers, then the
 * arithmetic-coded layers. Each subband's quantizer works with its own context models on its part
 * of the pyramid, which is then assembled into one buffer and inverse-transformed in place.
 */
#include "WaveletCodec.h"

#include <cmath>
#include <memory>
#include <new>
#include <optional>

#include "ArithmeticDecoder.h"
#include "BitReader.h"
#include "BrondiException.h"
#include "LayerContextModels.h"
#include "SubbandPyramid.h"
#include "SubbandQuantizer.h"
#include "WaveletFilterBank.h"

namespace {
// Each stage works on the top-left cols x rows corner, with the full image width as row stride.
// Columns are copied out and back because Synthesize needs contiguous samples; rows are
// transformed where they lie.
void InverseTransform(const SubbandPyramid &pyramid, const WaveletFilterBank &bank, std::vector<double> &image)
{
    const int width = pyramid.Width();
    std::vector<double> column, work;
    for (int s = 0; s < SubbandPyramid::kStages; ++s) {
        const int cols = pyramid.LowWidth(s) + pyramid.HighWidth(s);
        const int rows = pyramid.LowHeight(s) + pyramid.HighHeight(s);
        column.resize(static_cast<std::size_t>(rows));
        for (int x = 0; x < cols; ++x) {
            for (int y = 0; y < rows; ++y)
                column[static_cast<std::size_t>(y)] = image[static_cast<std::size_t>(y) * width + x];
            bank.Synthesize(column.data(), rows, work);
            for (int y = 0; y < rows; ++y)
                image[static_cast<std::size_t>(y) * width + x] = column[static_cast<std::size_t>(y)];
        }
        for (int y = 0; y < rows; ++y)
            bank.Synthesize(image.data() + static_cast<std::size_t>(y) * width, cols, work);
    }
}
}  // namespace

std::uint16_t WaveletCodec::ToSample(double x)
{
    double t = std::trunc(x + 0.5);
    // Far outside any 64-bit value (or not a number): nothing sensible to wrap.
    if (!(t > -9.0e18 && t < 9.0e18))
        t = 0.0;
    // The signed step keeps negative values defined, as converting a negative double straight to
    // unsigned is not. So -1 becomes 65535 and 70000 becomes 4464.
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(t)));
}

void WaveletCodec::Decode(const std::uint8_t *data, std::size_t size)
{
    BitReader bits(data, size);
    const std::int32_t width = ReadPositiveInteger(bits);
    const std::int32_t height = ReadPositiveInteger(bits);
    // Checked before any buffer is sized from it. At the limit the image alone needs about 34 GB,
    // so allocation can still fail below.
    if (width < 1 || height < 1 || width > kMaxDimension || height > kMaxDimension)
        ThrowInvalidWaveletData("Image size out of range");
    m_width = width;
    m_height = height;
    try {
        const WaveletFilterBank &bank = WaveletFilterBank::Get(kFilterBank);
        SubbandPyramid pyramid(width, height);
        std::vector<std::unique_ptr<SubbandQuantizer>> quantizers;
        std::vector<std::unique_ptr<LayerContextModels>> models;
        for (int b = 0; b < SubbandPyramid::kSubbands; ++b) {
            models.push_back(std::make_unique<LayerContextModels>(SubbandQuantizer::kMaxLayers, b != 0, kModelCapacity));
            quantizers.push_back(std::make_unique<SubbandQuantizer>(b != 0, pyramid.SubbandSize(b)));
        }
        for (auto &quantizer : quantizers)
            quantizer->ReadHeader(bits);
        m_headerBits = bits.BitsRead();

        // The arithmetic-coded data begins right after the last header bit.
        std::optional<ArithmeticDecoder> arithmetic;
        // Created on first request, after the headers are read, and then shared, so each subband
        // continues where the previous one stopped.
        auto decoder = [&]() -> ArithmeticDecoder & {
            if (!arithmetic)
                arithmetic.emplace(bits);
            return *arithmetic;
        };
        for (int b = 0; b < SubbandPyramid::kSubbands; ++b)
            quantizers[static_cast<std::size_t>(b)]->Reconstruct(pyramid.Subband(b), *models[static_cast<std::size_t>(b)],
                                                                 decoder);
        m_bitsRead = bits.BitsRead();

        // Widened before multiplying, since 65535 x 65535 overflows an int.
        m_image.assign(static_cast<std::size_t>(width) * height, 0.0);
        pyramid.Assemble(m_image);
        InverseTransform(pyramid, bank, m_image);
    } catch (const std::bad_alloc &) {
        // No partly built image stays behind, and callers get an MFC exception instead of the
        // standard one.
        m_image = {};
        AfxThrowMemoryException();
    }
}
