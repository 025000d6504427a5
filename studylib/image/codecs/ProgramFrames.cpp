/*
 * Checks a decode request against the shared region, runs the JPEG 2000 decoder on it and answers
 * with a reason that is empty exactly on success. A batch frame takes the same path on a view of
 * the region that begins at its own output place, and its status byte is written afterwards.
 */
#include "ProgramFrames.h"

#include "Jpeg2000Decoder.h"

bool ProgramDecodes(PixelCoding coding) { return coding == kCodingJpeg2000 || coding == kCodingHtj2k; }

decoder_protocol::FrameAnswer DecodeFrameRequest(const decoder_protocol::FrameRequest &request, std::uint8_t *region,
                                                 std::uint64_t regionBytes)
{
    decoder_protocol::FrameAnswer answer;
    if (!ProgramDecodes(request.coding))
        answer.reason = "the decoder program does not decode this coding";
    else if (!region || !decoder_protocol::FitsRegion(request, regionBytes))
        answer.reason = "the frame does not fit the shared memory";
    else
        answer.reason = Jpeg2000Decoder(request.coding == kCodingHtj2k)
                            .Decode(region + request.codedOffset, static_cast<std::size_t>(request.codedLength),
                                    request.layout, region);
    answer.decoded = answer.reason.empty();
    return answer;
}

decoder_protocol::FrameAnswer DecodeBatchFrame(const decoder_protocol::BatchRequest &batch, std::size_t i,
                                               std::uint8_t *region, std::uint64_t regionBytes)
{
    decoder_protocol::FrameAnswer answer;
    if (!region || i >= batch.frames.size() || !decoder_protocol::BatchFitsRegion(batch, regionBytes)) {
        answer.reason = "the frame does not fit the shared memory";
        // Leaves the status byte alone: until the batch is known to fit, its offset may lie
        // outside the region.
        return answer;
    }
    const std::uint64_t out = batch.frames[i].outOffset;
    // The request's coded offset is counted from the pointer passed here, not from the region's
    // start, and the size shrinks by the same amount to keep the bounds check true.
    answer = DecodeFrameRequest(batch.Frame(i), region + out, regionBytes - out);
    region[batch.statusOffset + i] = answer.decoded ? decoder_protocol::kFrameDecoded : decoder_protocol::kFrameRefused;
    return answer;
}
