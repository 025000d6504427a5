// A frame decoder run in a child process of its own.  Debian's OpenJPEG is
// built with its assertions on, and its HTJ2K block decoder asserts on
// damaged code-blocks (a JPEG 2000 codestream may say its blocks are HTJ2K
// too): abort() would end the whole host for one bad file.  In
// a child, a decoder that aborts, crashes or hangs is the frame's failure
// with a reason; the frame's bytes come back through shared memory.
#pragma once

#include <memory>

#include "FrameDecoder.h"

class DecodeInChild : public FrameDecoder {
public:
    explicit DecodeInChild(std::unique_ptr<FrameDecoder> inner);
    const char *Name() const override;
    std::string Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                       std::uint8_t *out) override;

private:
    std::unique_ptr<FrameDecoder> m_inner;
};
