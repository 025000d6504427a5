/*
 * Forwards single frames, batches and the batch-size question to the one shared decoder program,
 * adding only the coding fixed at construction; objects for different codings therefore take turns
 * on the same process.
 */
#include "DecodeInProgram.h"

#include "DecoderProgram.h"

std::string DecodeInProgram::Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                                    std::uint8_t *out)
{
    return decoder_program::Decode(m_coding, coded, length, layout, out);
}

std::size_t DecodeInProgram::FramesPerCall(std::size_t frameBytes) const
{
    return decoder_program::FramesPerBatch(frameBytes);
}

void DecodeInProgram::DecodeMany(const CodedFrame *frames, std::size_t count, const FrameLayout &layout,
                                 std::uint8_t *const *outs, std::string *reasons)
{
    decoder_program::DecodeMany(m_coding, frames, count, layout, outs, reasons);
}
