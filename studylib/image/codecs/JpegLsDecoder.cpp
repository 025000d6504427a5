#include "JpegLsDecoder.h"

#include <charls/charls.h>

#include <cstring>
#include <vector>

#include "CodestreamCheck.h"
#include "SampleStore.h"

namespace {
// CharLS builds its error category on first use and registers its destructor
// then: built during a decode, it would be destroyed by a host's exit before
// the library's exit hook has stopped that decode.  Built when the library
// loads, it outlives the hook.
[[maybe_unused]] const std::error_category &g_charlsCategory = charls::jpegls_category();
}  // namespace

std::string JpegLsDecoder::Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                                  std::uint8_t *out)
{
    // CharLS takes seconds to give up on a scan that runs out of bytes: a
    // stream without its end-of-image marker (near its end: padding may
    // follow) is refused as cut short before it is handed over.
    bool ended = false;
    for (std::size_t i = length >= 16 ? length - 16 : 0; i + 1 < length && !ended; ++i)
        ended = coded[i] == 0xFF && coded[i + 1] == 0xD9;
    if (!ended)
        return "the codestream is cut short (no end-of-image marker)";
    try {
        charls::jpegls_decoder decoder(coded, length, true);
        const charls::frame_info &info = decoder.frame_info();
        std::string wrong = CheckPicture(layout, info.width, info.height, info.component_count, info.bits_per_sample);
        if (!wrong.empty())
            return wrong;
        const int bytes = info.bits_per_sample > 8 ? 2 : 1;
        // Without interleaving the components come one after another.
        const bool sourcePlanar = decoder.interleave_mode() == charls::interleave_mode::none;
        const bool signExtend = layout.isSigned && info.bits_per_sample < layout.bitsAllocated;
        const std::size_t pixels = static_cast<std::size_t>(layout.columns) * layout.rows;
        if (bytes * 8 == layout.bitsAllocated && !signExtend && (layout.samples == 1 || sourcePlanar == layout.planar)) {
            decoder.decode(out, layout.FrameBytes());  // already as stored
            return {};
        }
        std::vector<std::uint8_t> decoded(decoder.destination_size());
        decoder.decode(decoded.data(), decoded.size());
        SampleStore store(layout, out);
        for (std::size_t p = 0; p < pixels; ++p)
            for (int c = 0; c < layout.samples; ++c) {
                const std::size_t i = sourcePlanar ? c * pixels + p : p * layout.samples + c;
                std::int32_t v;
                if (bytes == 1) {
                    v = decoded[i];
                } else {
                    std::uint16_t w;
                    std::memcpy(&w, decoded.data() + 2 * i, 2);
                    v = w;
                }
                store.Put(p, c, signExtend ? SignExtend(v, info.bits_per_sample) : v);
            }
        return {};
    } catch (const charls::jpegls_error &e) {
        return e.what();
    } catch (const std::bad_alloc &) {
        return "out of memory";
    }
}
