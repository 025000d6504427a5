// What the decoder program does with one frame, in its own process: the
// codestream read from the shared region, the frame decoded into the
// region's start by OpenJPEG.  Kept apart from the program's descriptors
// and messages so the fuzz programs run it in theirs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DecoderProtocol.h"

// The codings the program decodes: those whose decoder may abort or hang.
bool ProgramDecodes(PixelCoding coding);

decoder_protocol::FrameAnswer DecodeFrameRequest(const decoder_protocol::FrameRequest &request, std::uint8_t *region,
                                                 std::uint64_t regionBytes);

// Frame i of a batch into its place in the region, its status byte set
// once it ended (decoded or refused).
decoder_protocol::FrameAnswer DecodeBatchFrame(const decoder_protocol::BatchRequest &batch, std::size_t i,
                                               std::uint8_t *region, std::uint64_t regionBytes);
