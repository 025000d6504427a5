// One coded frame of a DICOM data set decoded into the bytes a native frame
// of the same data set would hold: samples of Bits Allocated in machine
// order, colour interleaved (or planar when the data set says so), signed
// samples below 16 bits sign-extended.  One implementation per codec, each
// in a file of its own; the codestream is checked against the data set
// (size, components, precision) and any disagreement or damage is refused
// with the codec's reason, never pixels shown as if decoded.  (The codings
// the readers have always known keep their results as they were: lossless
// JPEG and the wavelet codec write their samples as decoded, baseline JPEG
// decodes and refuses as the readers' JPEG routine does.)  The table of
// codings and their decoders is CodecTable.cpp; this file knows none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "PixelCoding.h"

// What the data set's Photometric Interpretation says three samples hold.
enum class SampleColours { kUnknown, kRGB, kYCbCr };

// What the data set says of a frame.
struct FrameLayout {
    int columns = 0;
    int rows = 0;
    int samples = 1;        // 1 grey, 3 colour
    int bitsAllocated = 8;  // 8 or 16 (see TakesBitsAllocated); the precision is the codestream's
    bool isSigned = false;
    bool planar = false;  // colour by plane instead of by pixel
    // For a codestream silent about its colours (baseline JPEG without a JFIF
    // or Adobe marker): what they are.
    SampleColours colours = SampleColours::kUnknown;

    std::size_t FrameBytes() const
    {
        return static_cast<std::size_t>(columns) * rows * samples * (bitsAllocated / 8);
    }
};

// One frame's codestream.
struct CodedFrame {
    const std::uint8_t *coded = nullptr;
    std::size_t length = 0;
};

class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;
    // The codec's name as a user reads it ("JPEG 2000").
    virtual const char *Name() const = 0;
    // Whether frames of samples of `bits` bits allocated are decoded.
    virtual bool TakesBitsAllocated(int bits) const { return bits == 8 || bits == 16; }
    // Decodes `coded` into `out` (layout.FrameBytes() bytes): an empty
    // string when it did, else the reason it did not.
    virtual std::string Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                               std::uint8_t *out) = 0;
    // How many frames of frameBytes each a DecodeMany call should take: more
    // than 1 only for a decoder whose per-call cost is worth sharing (a
    // round trip to the decoder program).  Its caller holds that many frames.
    virtual std::size_t FramesPerCall(std::size_t frameBytes) const
    {
        (void)frameBytes;
        return 1;
    }
    // Decodes frames[i] into outs[i] (each layout.FrameBytes()); reasons[i]
    // as Decode gives it.  Each frame's result is what Decode gives alone.
    virtual void DecodeMany(const CodedFrame *frames, std::size_t count, const FrameLayout &layout,
                            std::uint8_t *const *outs, std::string *reasons)
    {
        for (std::size_t i = 0; i < count; ++i)
            reasons[i] = Decode(frames[i].coded, frames[i].length, layout, outs[i]);
    }
};

// The codec table (CodecTable.cpp).  The decoder of a coding, or null for a
// coding without one (native pixels).
std::unique_ptr<FrameDecoder> MakeFrameDecoder(PixelCoding coding);
// True for the codings MakeFrameDecoder knows (it makes the decoder to see:
// a decoder starts no work before its first frame).
bool HasFrameDecoder(PixelCoding coding);
// The coding of an encapsulated transfer syntax these decoders take
// (kCodingNone for any other).
PixelCoding FrameDecoderCoding(const std::string &transferSyntax);
// Whether a fragment's first bytes start a codestream of the coding (a frame
// split over fragments starts at such a fragment).
bool StartsCodestream(PixelCoding coding, const std::uint8_t *head, std::size_t length);
