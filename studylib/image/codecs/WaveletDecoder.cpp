/*
 * Runs the codec on one frame, turns its exceptions into a reason text and stores the samples as
 * 16-bit values, an empty string meaning success.
 */
#include "WaveletDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "BrondiException.h"
#include "WaveletCodec.h"

std::string WaveletDecoder::Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                                   std::uint8_t *out)
{
    if (length == 0)
        return "End of file while reading image data";
    WaveletCodec codec;
    try {
        codec.Decode(coded, length);
    } catch (CException *e) {
        std::string reason = CaughtReason(e);
        // MFC exceptions arrive as pointers the handler must delete, here after the reason is
        // copied out.
        e->Delete();
        return reason.empty() ? "the wavelet data is invalid" : reason;
    } catch (const std::bad_alloc &) {
        return "out of memory";
    }
    // Counts whole samples only: 7 frame bytes take 3.
    const std::size_t samples = std::min(layout.FrameBytes() / 2, codec.Image().size());
    for (std::size_t i = 0; i < samples; ++i) {
        const std::uint16_t v = WaveletCodec::ToSample(codec.Image()[i]);
        std::memcpy(out + 2 * i, &v, 2);
    }
    return {};
}
