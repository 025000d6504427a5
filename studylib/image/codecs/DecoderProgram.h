// The library's one decoder program (qtx_frame_decoder, beside the library):
// frames whose decoder may abort or hang are decoded there, so a damaged
// codestream costs its frame, never the host.  Started through the process
// layer (exec at once, never a fork of the host) on the first such frame,
// kept for every later frame of every study, ended when the library
// unloads or the process ends.  A program that dies or stays past the
// limit on a frame fails that frame with the reason; the next frame starts
// a fresh one.  Frames from several threads take turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "FrameDecoder.h"

namespace decoder_program {

// A frame takes milliseconds; a decoder still busy after this is stuck.
constexpr int kDefaultLimitMs = 60 * 1000;

// Decodes in the program: empty, or the reason the frame was not decoded.
std::string Decode(PixelCoding coding, const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                   std::uint8_t *out);

// Decodes frames[i] into outs[i] in the program, a batch to a request;
// reasons[i] empty or why frame i was not decoded.  A program that dies or
// hangs in frame j fails frame j only: the frames it ended keep their
// results, the rest go to a fresh program.
void DecodeMany(PixelCoding coding, const CodedFrame *frames, std::size_t count, const FrameLayout &layout,
                std::uint8_t *const *outs, std::string *reasons);

// How many frames of frameBytes a batch takes: at most
// decoder_protocol::kMaxBatchFrames and kBatchBytes of decoded frames (more
// would spill the frames out of the caches: 256 x 256 frames were slower in
// batches of 4 MB than of 1 MB).
constexpr std::size_t kBatchBytes = 1u << 20;
std::size_t FramesPerBatch(std::size_t frameBytes);

// Ends the program now, if one runs (the library's unload; tests).
void End();

// For tests: the program's pid (-1: none, or it has been ended), how many
// were started, and the limit of one frame.
int RunningPid();
int Starts();
void SetLimitMs(int limitMs);

}  // namespace decoder_program
