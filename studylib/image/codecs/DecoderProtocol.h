// The messages between the library and its decoder program
// (qtx_frame_decoder, DecoderProgramMain.cpp), each one datagram of a
// SOCK_SEQPACKET socket.  The frames themselves go through shared memory (a
// memfd, the "region"): the library puts the codestream in it, the program
// writes the decoded frame at its start.  A request may carry a new region's
// descriptor (SCM_RIGHTS); the program then maps it in place of the last.
// Every field is read with its bounds checked: each side trusts nothing the
// other wrote (a program that went wrong, a region too small).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FrameDecoder.h"

namespace decoder_protocol {

// One frame of a batch: decode the codestream at [codedOffset, codedOffset +
// codedLength) of region regionId into its first layout.FrameBytes() bytes.
struct FrameRequest {
    PixelCoding coding = kCodingNone;
    FrameLayout layout;
    std::uint64_t regionId = 0;
    std::uint64_t codedOffset = 0;
    std::uint64_t codedLength = 0;
};

// The answer: decoded (the pixels are in the region), or the codec's reason.
struct FrameAnswer {
    bool decoded = false;
    std::string reason;
};

// A frame's reason is cut to this.
constexpr std::size_t kMaxReasonBytes = 1024;

// Whether the request's frame and codestream lie within a region of that size.
bool FitsRegion(const FrameRequest &request, std::uint64_t regionBytes);

// A batch: several frames of one coding and layout in one request, so a
// load pays the two wake-ups of a request once per batch, not per frame.
// Frame i is decoded from its codestream into [outOffset, outOffset +
// FrameBytes) of the region, which lies before its codestream (frame i as a
// FrameRequest of the region from outOffset on).  After each frame, decoded
// or not, the program sets byte statusOffset + i of the region to
// kFrameDecoded or kFrameRefused: when the program dies or hangs, the first
// frame with neither is the one that did it.  One answer holds every frame's.
// A batch of small frames shares the round trip (and the program's start
// from sleep, which slows its first frames) among up to 128 frames: 64 x 64
// frames decoded 20 % slower in batches of 32.
constexpr std::size_t kMaxBatchFrames = 128;
constexpr std::uint8_t kFrameDecoded = 1;
constexpr std::uint8_t kFrameRefused = 2;

struct BatchFrame {
    std::uint64_t outOffset = 0;
    std::uint64_t codedOffset = 0;
    std::uint64_t codedLength = 0;
};

struct BatchRequest {
    PixelCoding coding = kCodingNone;
    FrameLayout layout;
    std::uint64_t regionId = 0;
    std::uint64_t statusOffset = 0;
    std::vector<BatchFrame> frames;  // 1 to kMaxBatchFrames

    // Frame i as a request of the region from its outOffset on.
    FrameRequest Frame(std::size_t i) const;
};

constexpr std::size_t kBatchHeadBytes = 48;
constexpr std::size_t kBatchFrameBytes = 24;
constexpr std::size_t kMaxBatchRequestBytes = kBatchHeadBytes + kMaxBatchFrames * kBatchFrameBytes;
constexpr std::size_t kMaxBatchAnswerBytes = 8 + kMaxBatchFrames * (8 + kMaxReasonBytes);

std::vector<std::uint8_t> EncodeBatchRequest(const BatchRequest &request);
// False for anything but a well-formed batch: its magic, a known coding, a
// layout the decoders take, and each frame's output before its codestream.
bool ParseBatchRequest(const std::uint8_t *message, std::size_t length, BatchRequest &request);
// Whether the status bytes and every frame's output and codestream lie
// within a region of that size.
bool BatchFitsRegion(const BatchRequest &request, std::uint64_t regionBytes);

// One answer per frame of the batch, in its order.
std::vector<std::uint8_t> EncodeBatchAnswer(const std::vector<FrameAnswer> &answers);
bool ParseBatchAnswer(const std::uint8_t *message, std::size_t length, std::vector<FrameAnswer> &answers);

}  // namespace decoder_protocol
