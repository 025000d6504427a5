// A coding's frames decoded in the library's decoder program
// (DecoderProgram.h) instead of this process.  Debian's OpenJPEG is built
// with its assertions on, and its HTJ2K block decoder asserts on damaged
// code-blocks (a JPEG 2000 codestream may say its blocks are HTJ2K too):
// abort() would end the whole host for one bad file.  In the program, a
// decoder that aborts, crashes or hangs is the frame's failure with a reason.
#pragma once

#include "FrameDecoder.h"

class DecodeInProgram : public FrameDecoder {
public:
    DecodeInProgram(PixelCoding coding, const char *name) : m_coding(coding), m_name(name) {}
    const char *Name() const override { return m_name; }
    std::string Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                       std::uint8_t *out) override;
    std::size_t FramesPerCall(std::size_t frameBytes) const override;
    void DecodeMany(const CodedFrame *frames, std::size_t count, const FrameLayout &layout,
                    std::uint8_t *const *outs, std::string *reasons) override;

private:
    PixelCoding m_coding;
    const char *m_name;
};
