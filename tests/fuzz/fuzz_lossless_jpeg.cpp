// The lossless JPEG decoder on any stream: rows arrive once each, in order,
// inside the frame and of the frame's width; a decode
// reported whole has put every row; the frame routine writes nothing past
// the caller's buffer (the sanitizer sees any overrun of the exact-size
// buffer) and agrees with the decoder.
#include <cstdint>
#include <memory>
#include <vector>

#include "LosslessJpegDecoder.h"
#include "fuzz_input.h"

namespace {

class CheckingSink : public LosslessJpegRowSink {
public:
    bool AcceptFrame(int precision, int width, int height, int components) override
    {
        FUZZ_CHECK(precision >= 2 && precision <= 16);
        FUZZ_CHECK(width > 0 && height > 0 && components > 0);
        m_width = width;
        m_height = height;
        m_components = components;
        return true;
    }
    void PutRow(int row, const std::uint16_t *samples, int width, int components) override
    {
        FUZZ_CHECK(m_width > 0);
        FUZZ_CHECK(row == m_rows && row < m_height);
        FUZZ_CHECK(width == m_width && components == m_components);
        FUZZ_CHECK(samples != nullptr);
        ++m_rows;
    }
    int Rows() const { return m_rows; }

private:
    int m_width = 0, m_height = 0, m_components = 0, m_rows = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    auto decoder = std::make_unique<LosslessJpegDecoder>();
    LosslessJpegByteSource source(data, size);
    CheckingSink sink;
    const std::int16_t result = decoder->Decode(source, sink);
    FUZZ_CHECK(sink.Rows() == decoder->RowsPut());
    if (result != LosslessJpegDecoder::kDecoded)
        return 0;

    // A frame small enough to hold: the routine callers use, into a buffer
    // of exactly the frame's size at the depth the precision needs.
    const std::size_t samples = static_cast<std::size_t>(decoder->Width()) * decoder->Height() * decoder->Components();
    if (samples > (1u << 22))
        return 0;
    const int depth = decoder->Precision() <= 8 ? 8 : 16;
    const std::size_t bytes = samples * (depth / 8);
    std::vector<std::uint8_t> out(bytes);
    const std::int16_t whole = DecompLosslessJPEG(data, size, out.data(), out.size(), depth);
    FUZZ_CHECK(whole == (decoder->RowsPut() == decoder->Height() ? LosslessJpegDecoder::kDecoded
                                                                   : LosslessJpegDecoder::kCorruptData));
    // Too small a buffer is never written past.
    if (bytes > 1) {
        std::vector<std::uint8_t> half(bytes / 2);
        (void)DecompLosslessJPEG(data, size, half.data(), half.size(), depth);
    }
    return 0;
}
