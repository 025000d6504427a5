// The codec table: which coding has which decoder, and which transfer syntax
// which coding.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FrameDecoder.h"

// Holds HasFrameDecoder and MakeFrameDecoder to the same table, so that one says yes exactly where
// the other yields an object. Besides kCodingNative, kCodingNone has no decoder either. The table
// is written out by hand, so a new coding is tested only once it has a row.
TEST(CodecTable, EveryCodingButNativeHasItsDecoder)
{
    const struct {
        PixelCoding coding;
        const char *name;  // null: no decoder
        bool takes32Bits;
    } cases[] = {
        {kCodingNone, nullptr, false},        {kCodingNative, nullptr, false},
        {kCodingJPEG, "JPEG", false},         {kCodingLossless, "lossless JPEG", false},
        {kCodingRLE, "RLE", true},            {kCodingWavelet, "wavelet", true},
        {kCodingJpegLs, "JPEG-LS", false},    {kCodingJpeg2000, "JPEG 2000", false},
        {kCodingHtj2k, "HTJ2K", false},       {kCodingJpegXl, "JPEG XL", false},
    };
    for (const auto &c : cases) {
        const std::unique_ptr<FrameDecoder> decoder = MakeFrameDecoder(c.coding);
        EXPECT_EQ(HasFrameDecoder(c.coding), c.name != nullptr) << c.coding;
        // Rows without a name end here, because the remaining checks call through the decoder.
        if (!c.name) {
            EXPECT_EQ(decoder, nullptr) << c.coding;
            continue;
        }
        // An ASSERT leaves the test on a null pointer, which the next lines would dereference.
        ASSERT_NE(decoder, nullptr) << c.coding;
        EXPECT_STREQ(decoder->Name(), c.name);
        EXPECT_TRUE(decoder->TakesBitsAllocated(8) && decoder->TakesBitsAllocated(16)) << c.name;
        // Compared in both directions: RLE and wavelet must accept 32 bits, and the other decoders
        // must refuse them.
        EXPECT_EQ(decoder->TakesBitsAllocated(32), c.takes32Bits) << c.name;
    }
}

TEST(CodecTable, TransferSyntaxesOfTheEncapsulatedCodings)
{
    const struct {
        const char *syntax;
        PixelCoding coding;
    } cases[] = {
        {"1.2.840.10008.1.2.5", kCodingRLE},          {"1.2.840.10008.1.2.4.57", kCodingLossless},
        {"1.2.840.10008.1.2.4.70", kCodingLossless},  {"1.2.840.10008.1.2.4.80", kCodingJpegLs},
        {"1.2.840.10008.1.2.4.81", kCodingJpegLs},    {"1.2.840.10008.1.2.4.90", kCodingJpeg2000},
        {"1.2.840.10008.1.2.4.91", kCodingJpeg2000},  {"1.2.840.10008.1.2.4.201", kCodingHtj2k},
        {"1.2.840.10008.1.2.4.202", kCodingHtj2k},    {"1.2.840.10008.1.2.4.203", kCodingHtj2k},
        {"1.2.840.10008.1.2.4.110", kCodingJpegXl},   {"1.2.840.10008.1.2.4.111", kCodingJpegXl},
        {"1.2.840.10008.1.2.4.112", kCodingJpegXl},
        // Baseline and extended JPEG: the JPEG syntaxes' range but the lossless ones.
        {"1.2.840.10008.1.2.4.50", kCodingJPEG},      {"1.2.840.10008.1.2.4.51", kCodingJPEG},
        {"1.2.840.10008.1.2.4.55", kCodingJPEG},      {"1.2.840.10008.1.2.4.69", kCodingJPEG},
        // Native syntaxes are no coding, nor MPEG.
        {"1.2.840.10008.1.2.1", kCodingNone},         {"1.2.840.10008.1.2.4.100", kCodingNone},
    };
    // The UID is streamed so that a failure names its row.
    for (const auto &c : cases)
        EXPECT_EQ(FrameDecoderCoding(c.syntax), c.coding) << c.syntax;
}
