/*
 * Runs one coded frame through DecompLosslessJPEG and turns its numeric result into the text a
 * frame decoder returns: an empty string once every row is decoded, otherwise the reason for the
 * refusal.
 */
#include "LosslessJpegFrameDecoder.h"

#include "LosslessJpegDecoder.h"

namespace {
const char *Reason(std::int16_t result)
{
    switch (result) {
    case LosslessJpegDecoder::kNoScanHeader: return "no usable scan header";
    case LosslessJpegDecoder::kBadFrameHeader: return "the frame header is not one this decoder takes";
    case LosslessJpegDecoder::kTooManyScanComponents: return "a scan has more components than the frame";
    case LosslessJpegDecoder::kOutOfMemory: return "out of memory";
    case LosslessJpegDecoder::kBadStream: return "the stream is malformed";
    case LosslessJpegDecoder::kEmptyStream: return "the stream is empty";
    case LosslessJpegDecoder::kMissingHuffmanTable: return "a Huffman table the scan uses is missing";
    case LosslessJpegDecoder::kCorruptData: return "the coded data is corrupt or ends before the last row";
    case LosslessJpegDecoder::kUnsupportedRestart: return "a restart interval that is not a whole number of rows";
    case LosslessJpegDecoder::kPartialScan: return "the scans leave components of the frame out";
    case LosslessJpegDecoder::kUnsupportedDepth: return "the stream's precision does not fit the bits allocated";
    // Catches values without a case of their own, so that a failure still gives a text; an empty
    // one would read as success.
    default: return "the decoder failed";
    }
}
}  // namespace

std::string LosslessJpegFrameDecoder::Decode(const std::uint8_t *coded, std::size_t length, const FrameLayout &layout,
                                             std::uint8_t *out)
{
    // The layout's frame size is the write limit, so a frame header announcing a larger image than
    // the data set cannot write beyond it.
    const std::int16_t result = DecompLosslessJPEG(coded, length, out, layout.FrameBytes(), layout.bitsAllocated);
    return result == LosslessJpegDecoder::kDecoded ? std::string() : Reason(result);
}
