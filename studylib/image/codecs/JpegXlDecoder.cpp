/*
 * Decodes one JPEG XL frame by answering libjxl's events in a loop until the first full image is
 * done. The basic-info event checks the picture against the data set's layout and settles the
 * sample type. The buffer event then lets the library write straight into the caller's memory when
 * its output already has the stored form, and otherwise into a temporary buffer. The full-image
 * event converts that buffer sample by sample through SampleStore. An empty string means success;
 * other strings give the reason for the failure.
 */
#include "JpegXlDecoder.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <cstring>
#include <vector>

#include "CodestreamCheck.h"
#include "SampleStore.h"

std::string JpegXlDecoder::Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                                  std::uint8_t *out)
{
    // The smart pointer frees the decoder on every return below.
    JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (!decoder)
        return "the decoder could not start";
    JxlDecoder *d = decoder.get();
    if (JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS
        || JxlDecoderSetInput(d, coded, length) != JXL_DEC_SUCCESS)
        return "the decoder could not start";
    JxlDecoderCloseInput(d);
    JxlBasicInfo info{};
    // Up to 8 bits the library's bytes are the samples; above, its 16-bit
    // words, which this libjxl (0.7) gives at the stream's bit depth, as djxl
    // writes them (its floats would be scaled to 16 bits, not to the depth).
    JxlPixelFormat format{static_cast<std::uint32_t>(layout.samples), JXL_TYPE_UINT8, JXL_LITTLE_ENDIAN, 0};
    // Stays empty when the library writes straight into out; the full-image case takes that as the
    // sign that nothing is left to convert.
    std::vector<std::uint8_t> wide;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(d);
        switch (status) {
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS)
                return "the codestream's header is not readable";
            if (info.exponent_bits_per_sample != 0)
                return "the codestream holds floating-point samples";
            // This check comes before any buffer is sized or handed over, so the loops below can
            // rely on the layout's rows, columns and samples.
            std::string wrong = CheckPicture(layout, info.xsize, info.ysize,
                                             static_cast<int>(info.num_color_channels),
                                             static_cast<int>(info.bits_per_sample));
            if (!wrong.empty())
                return wrong;
            if (info.bits_per_sample > 8)
                format.data_type = JXL_TYPE_UINT16;
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            std::size_t size = 0;
            if (JxlDecoderImageOutBufferSize(d, &format, &size) != JXL_DEC_SUCCESS)
                return "the decoder refused the output format";
            // Unsigned interleaved 12-bit samples in 16 allocated bits go straight out; 8-bit
            // samples in 16 allocated bits need widening.
            const bool sameWidth = (format.data_type == JXL_TYPE_UINT8) == (layout.bitsAllocated == 8);
            const bool extend = layout.isSigned && static_cast<int>(info.bits_per_sample) < layout.bitsAllocated;
            if (sameWidth && !extend && (!layout.planar || layout.samples == 1)) {  // already as stored
                // The library will write size bytes into the caller's memory, so the size must be
                // exactly the frame's.
                if (size != layout.FrameBytes())
                    return "the decoded frame's size is not the data set's";
                if (JxlDecoderSetImageOutBuffer(d, &format, out, size) != JXL_DEC_SUCCESS)
                    return "the decoder refused the output buffer";
            } else {
                wide.resize(size);
                if (JxlDecoderSetImageOutBuffer(d, &format, wide.data(), size) != JXL_DEC_SUCCESS)
                    return "the decoder refused the output buffer";
            }
            break;
        }
        case JXL_DEC_FULL_IMAGE: {
            if (!wide.empty()) {
                const std::size_t pixels = static_cast<std::size_t>(layout.columns) * layout.rows;
                SampleStore store(layout, out);
                const std::uint32_t bits = info.bits_per_sample;
                const bool words = format.data_type == JXL_TYPE_UINT16;
                const auto *bytes = reinterpret_cast<const std::uint8_t *>(wide.data());
                const bool signExtend = layout.isSigned && static_cast<int>(bits) < layout.bitsAllocated;
                for (std::size_t p = 0; p < pixels; ++p)
                    for (int c = 0; c < layout.samples; ++c) {
                        // The library's samples are interleaved: with three samples, sample 1 of
                        // pixel 2 is at 2 * 3 + 1 = 7.
                        const std::size_t i = p * layout.samples + c;
                        std::int32_t v;
                        if (words) {
                            std::uint16_t w;
                            std::memcpy(&w, bytes + 2 * i, 2);
                            v = w;
                        } else {
                            v = bytes[i];
                        }
                        // A signed 12-bit 0xFFF arrives as 4095 and has to be stored as -1.
                        store.Put(p, c, signExtend ? SignExtend(v, static_cast<int>(bits)) : v);
                    }
            }
            return {};  // the first frame of the stream is the DICOM frame
        }
        case JXL_DEC_SUCCESS: return "the codestream holds no picture";
        case JXL_DEC_NEED_MORE_INPUT: return "the codestream is cut short";
        case JXL_DEC_ERROR: return "the codestream is damaged";
        default: break;
        }
    }
}
