#include "DecodeInProgram.h"

#include "DecoderProgram.h"

std::string DecodeInProgram::Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                                    std::uint8_t *out)
{
    return decoder_program::Decode(m_coding, coded, length, layout, out);
}
