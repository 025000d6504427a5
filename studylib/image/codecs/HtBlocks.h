// JPEG 2000 frames decoded in this process when their codestream proves to
// code every block as Part 1 does, else in the decoder program
// (DecodeInProgram.h): a codestream may mark its code-blocks HTJ2K (a capabilities marker, or the
// coding style's HT bit in a COD or COC of the main or a tile-part header),
// and OpenJPEG's HTJ2K block decoder asserts on damaged blocks.
#pragma once

#include "DecodeInProgram.h"
#include "Jpeg2000Decoder.h"

// False only when the walk of every header finds no HTJ2K coding; a header
// that cannot be walked (a JP2 file, a codestream cut short) may.
bool MayHoldHtBlocks(const std::uint8_t *coded, std::size_t length);

class Jpeg2000FrameDecoder : public FrameDecoder {
public:
    const char *Name() const override { return "JPEG 2000"; }
    std::string Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                       std::uint8_t *out) override;
    // Frames go in batches: those that may hold HTJ2K blocks to the program
    // together, the others decoded here.
    std::size_t FramesPerCall(std::size_t frameBytes) const override { return m_inProgram.FramesPerCall(frameBytes); }
    void DecodeMany(const CodedFrame *frames, std::size_t count, const FrameLayout &layout, std::uint8_t *const *outs,
                    std::string *reasons) override;

private:
    Jpeg2000Decoder m_here{false};
    DecodeInProgram m_inProgram{kCodingJpeg2000, "JPEG 2000"};
};
