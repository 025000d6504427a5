// The messages between the library and its decoder program
// (DecoderProtocol.h), as the program reads a request and the library an
// answer: anything is refused or read whole, and what was read is written
// back as the same message.  The first byte picks the parser.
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
        decoder_protocol::FrameAnswer answer;
        if (!decoder_protocol::ParseAnswer(message, length, answer))
            return 0;
        FUZZ_CHECK(answer.decoded == answer.reason.empty());
        FUZZ_CHECK(decoder_protocol::EncodeAnswer(answer) == std::vector<std::uint8_t>(message, message + length));
        return 0;
    }
    decoder_protocol::FrameRequest request;
    if (!decoder_protocol::ParseRequest(message, length, request))
        return 0;
    FUZZ_CHECK(request.codedOffset >= request.layout.FrameBytes());
    FUZZ_CHECK(decoder_protocol::EncodeRequest(request) == std::vector<std::uint8_t>(message, message + length));
    // A region of any size the frame does not fit is refused, and one it
    // fits holds the frame and the codestream.
    for (std::uint64_t region : {std::uint64_t{0}, request.codedOffset, request.codedOffset + request.codedLength,
                                 UINT64_MAX}) {
        if (decoder_protocol::FitsRegion(request, region))
            FUZZ_CHECK(request.codedOffset + request.codedLength <= region
                       && request.codedOffset + request.codedLength >= request.codedOffset);
    }
    return 0;
}
