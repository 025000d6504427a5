// The messages between the library and its decoder program
// (DecoderProtocol.h), as the program reads a request and the library an
// answer: anything is refused or read whole, and what was read is written
// back as the same message.  The first byte picks the parser: a batch's
// request, or its answer (odd).
#include <cstdint>
#include <vector>

#include "DecoderProtocol.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t *message = data + 1;
    const std::size_t length = size - 1;
    if (data[0] & 1) {
        std::vector<decoder_protocol::FrameAnswer> answers;
        if (!decoder_protocol::ParseBatchAnswer(message, length, answers))
            return 0;
        FUZZ_CHECK(!answers.empty() && answers.size() <= decoder_protocol::kMaxBatchFrames);
        for (const auto &answer : answers)
            FUZZ_CHECK(answer.decoded == answer.reason.empty());
        FUZZ_CHECK(decoder_protocol::EncodeBatchAnswer(answers) == std::vector<std::uint8_t>(message, message + length));
        return 0;
    }
    decoder_protocol::BatchRequest batch;
    if (!decoder_protocol::ParseBatchRequest(message, length, batch))
        return 0;
    FUZZ_CHECK(!batch.frames.empty() && batch.frames.size() <= decoder_protocol::kMaxBatchFrames);
    FUZZ_CHECK(decoder_protocol::EncodeBatchRequest(batch) == std::vector<std::uint8_t>(message, message + length));
    // Each frame is a well-formed request of the region from its output
    // on; a region the batch fits holds every output and codestream.
    for (std::uint64_t region : {std::uint64_t{0}, batch.statusOffset + batch.frames.size(), UINT64_MAX}) {
        const bool fits = decoder_protocol::BatchFitsRegion(batch, region);
        for (std::size_t i = 0; i < batch.frames.size(); ++i) {
            const decoder_protocol::BatchFrame &f = batch.frames[i];
            FUZZ_CHECK(batch.Frame(i).codedOffset >= batch.layout.FrameBytes());
            if (fits)
                FUZZ_CHECK(f.codedOffset + f.codedLength <= region && f.codedOffset + f.codedLength >= f.codedOffset
                           && batch.statusOffset + batch.frames.size() <= region);
        }
    }
    return 0;
}
