// The codec table: which decoder takes each coding, and the transfer
// syntaxes of the encapsulated codings.  A later codec is its own file and a
// line here (and its syntaxes below).
#include <cstring>

#include "DecodeInProgram.h"
#include "FrameDecoder.h"
#include "HtBlocks.h"
#include "Jpeg2000Decoder.h"
#include "JpegBaselineDecoder.h"
#include "JpegLsDecoder.h"
#include "JpegXlDecoder.h"
#include "LosslessJpegFrameDecoder.h"
#include "RleDecoder.h"
#include "WaveletDecoder.h"

// Each call makes a new decoder that the caller owns. Native and absent pixel data have none and
// give null, so the result must be tested before use.
std::unique_ptr<FrameDecoder> MakeFrameDecoder(PixelCoding coding)
{
    switch (coding) {
    case kCodingJPEG: return std::make_unique<JpegBaselineDecoder>();
    case kCodingRLE: return std::make_unique<RleDecoder>();
    case kCodingLossless: return std::make_unique<LosslessJpegFrameDecoder>();
    case kCodingWavelet: return std::make_unique<WaveletDecoder>();
    case kCodingJpegLs: return std::make_unique<JpegLsDecoder>();
    case kCodingJpeg2000: return std::make_unique<Jpeg2000FrameDecoder>();
    case kCodingHtj2k: return std::make_unique<DecodeInProgram>(kCodingHtj2k, "HTJ2K");
    case kCodingJpegXl: return std::make_unique<JpegXlDecoder>();
    default: return nullptr;
    }
}

// Builds a decoder and drops it at once, so the answer cannot drift from the switch above.
bool HasFrameDecoder(PixelCoding coding) { return MakeFrameDecoder(coding) != nullptr; }

// Returns kCodingNone for a syntax it does not list, uncompressed ones included; kCodingWavelet is
// never returned from here.
PixelCoding FrameDecoderCoding(const std::string &transferSyntax)
{
    static const struct {
        const char *syntax;
        PixelCoding coding;
    } kSyntaxes[] = {
        {"1.2.840.10008.1.2.5", kCodingRLE},         {"1.2.840.10008.1.2.4.57", kCodingLossless},
        {"1.2.840.10008.1.2.4.70", kCodingLossless},
        {"1.2.840.10008.1.2.4.80", kCodingJpegLs},   {"1.2.840.10008.1.2.4.81", kCodingJpegLs},
        {"1.2.840.10008.1.2.4.90", kCodingJpeg2000}, {"1.2.840.10008.1.2.4.91", kCodingJpeg2000},
        {"1.2.840.10008.1.2.4.201", kCodingHtj2k},   {"1.2.840.10008.1.2.4.202", kCodingHtj2k},
        {"1.2.840.10008.1.2.4.203", kCodingHtj2k},   {"1.2.840.10008.1.2.4.110", kCodingJpegXl},
        {"1.2.840.10008.1.2.4.111", kCodingJpegXl},  {"1.2.840.10008.1.2.4.112", kCodingJpegXl},
    };
    // Exact matches must come before the range test, which would otherwise claim .57 as baseline
    // JPEG. That test compares text, not numbers: .201 and .110 sort before .50 and stay outside
    // it.
    for (const auto &s : kSyntaxes)
        if (transferSyntax == s.syntax)
            return s.coding;
    // Baseline and extended JPEG: the rest of the JPEG syntaxes' range (the
    // lossless .57 and .70 above lie in it).
    if (transferSyntax >= "1.2.840.10008.1.2.4.50" && transferSyntax <= "1.2.840.10008.1.2.4.69")
        return kCodingJPEG;
    return kCodingNone;
}

bool StartsCodestream(PixelCoding coding, const std::uint8_t *head, std::size_t length)
{
    auto startsWith = [&](std::initializer_list<std::uint8_t> bytes) {
        // The length is tested first, so a fragment shorter than the signature is refused without
        // reading past its end.
        return length >= bytes.size() && std::memcmp(head, bytes.begin(), bytes.size()) == 0;
    };
    switch (coding) {
    case kCodingJpegLs: return startsWith({0xFF, 0xD8});
    case kCodingJpeg2000:
    // Either a bare codestream, which opens with its SOC and SIZ markers, or one wrapped in a JP2
    // file, which opens with the signature box.
    case kCodingHtj2k: return startsWith({0xFF, 0x4F, 0xFF, 0x51}) || startsWith({0, 0, 0, 0x0C, 'j', 'P', ' ', ' '});
    case kCodingJpegXl: return startsWith({0xFF, 0x0A}) || startsWith({0, 0, 0, 0x0C, 'J', 'X', 'L', ' '});
    // The older codings get false whatever the bytes are, so false does not mean that the fragment
    // continues a frame.
    default: return false;
    }
}
