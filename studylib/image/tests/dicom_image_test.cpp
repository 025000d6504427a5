// The DICOM image's own pieces: the RLE frame decoder (PS3.5 annex G byte
// planes) and the palette colour lookup.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DicomPalette.h"
#include "FrameDecoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A coded frame of the given segments (each already PackBits-coded).
Bytes Coded(const std::vector<Bytes> &segments, std::uint32_t firstOffset = 64, int count = -1)
{
    Bytes b;
    Put32(b, count < 0 ? static_cast<std::uint32_t>(segments.size()) : static_cast<std::uint32_t>(count));
    std::uint32_t at = firstOffset;
    for (int k = 0; k < 15; ++k) {
        Put32(b, k < static_cast<int>(segments.size()) ? at : 0);
        if (k < static_cast<int>(segments.size()))
            at += static_cast<std::uint32_t>(segments[k].size());
    }
    b.resize(firstOffset, 0);
    for (const Bytes &s : segments)
        b.insert(b.end(), s.begin(), s.end());
    return b;
}

// The RLE decoder of the codec table on `coded`: a frame of `pixels` x 1 of
// `samples` samples of `bits` bits into `out` (resized to the frame's bytes,
// filled with 0xEE first); the reason, empty when decoded.
std::string DecodeRle(const Bytes &coded, int pixels, Bytes &out, int samples = 1, int bits = 8, bool planar = false)
{
    FrameLayout layout;
    layout.columns = pixels;
    layout.rows = 1;
    layout.samples = samples;
    layout.bitsAllocated = bits;
    layout.planar = planar;
    out.assign(layout.FrameBytes(), 0xEE);
    return MakeFrameDecoder(kCodingRLE)->Decode(coded.data(), coded.size(), layout, out.data());
}

TEST(DicomRle, HeaderChecks)
{
    const Bytes run = {0xF9, 0x05};  // 8 copies of 5
    struct Case {
        const char *what;
        Bytes coded;
        int samples, bits;
        const char *reason;  // a part of it; empty: decoded
    } cases[] = {
        {"one segment", Coded({run}), 1, 8, ""},
        {"twelve segments, 3 samples of 32 bits", Coded(std::vector<Bytes>(12, run)), 3, 32, ""},
        {"two segments for 8 bits", Coded({run, run}), 1, 8, "the header gives 2 segments"},
        {"one segment for 16 bits", Coded({run}), 1, 16, "gives 1 segments, the data set's 1 samples of 16 bits need 2"},
        {"sixteen segments", Coded({run}, 64, 16), 1, 8, "the header gives 16 segments"},
        {"no segment", Coded({run}, 64, 0), 1, 8, "the header gives 0 segments"},
        {"no header", Bytes(40, 0), 1, 8, "do not hold the 64-byte RLE header"},
        {"first offset 0x44", Coded({run}, 0x44), 1, 8, "segment 1 starts at byte 68, not right after"},
        {"offset past the data", [&] {
             Bytes b = Coded({run, run});
             b[8] = 0xFF;
             b[9] = 0xFF;
             return b;
         }(), 1, 16, "segment 2 starts at byte 65535, outside its frame of 68 bytes"},
        {"descending offsets", [&] {
             Bytes b = Coded({run, run});
             b[8] = 10;
             b[9] = 0;
             return b;
         }(), 1, 16, "segment 2 starts at byte 10"},
    };
    for (const Case &c : cases) {
        Bytes out;
        const std::string reason = DecodeRle(c.coded, 8, out, c.samples, c.bits);
        if (*c.reason == 0)
            EXPECT_EQ(reason, "") << c.what;
        else
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    }
}

TEST(DicomRle, RunsLiteralsAndNoOps)
{
    // -127: 128 copies; -128: nothing; 2: three literal bytes.
    Bytes out;
    ASSERT_EQ(DecodeRle(Coded({{0x81, 0x09, 0x80, 0x02, 1, 2, 3}}), 131, out), "");
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(out[i], 9) << i;
    EXPECT_EQ(out[128], 1);
    EXPECT_EQ(out[130], 3);
}

TEST(DicomRle, SixteenBitSamplesAreBytePlanesHighFirst)
{
    // Two pixels 0x1234 and 0x5678: segment 1 the high bytes, segment 2 the low.
    Bytes out;
    ASSERT_EQ(DecodeRle(Coded({{0x01, 0x12, 0x56}, {0x01, 0x34, 0x78}}), 2, out, 1, 16), "");
    EXPECT_EQ(out, (Bytes{0x34, 0x12, 0x78, 0x56}));
}

TEST(DicomRle, ColourSegmentsFollowThePlanarConfiguration)
{
    Bytes coded = Coded({{0x01, 'R', 'r'}, {0x01, 'G', 'g'}, {0x01, 'B', 'b'}});
    Bytes out;
    ASSERT_EQ(DecodeRle(coded, 2, out, 3, 8, false), "");
    EXPECT_EQ(std::string(out.begin(), out.end()), "RGBrgb");
    ASSERT_EQ(DecodeRle(coded, 2, out, 3, 8, true), "");
    EXPECT_EQ(std::string(out.begin(), out.end()), "RrGgBb");
}

// A segment must decode to exactly one byte a pixel: runs that end short of
// it (damaged or cut) or run past it refuse the frame, reading and writing
// nothing outside their data; a pad byte or runs after the last needed byte
// are not read (as DCMTK's and GDCM's decoders take them).
TEST(DicomRle, SegmentsThatDoNotFillTheirPlaneAreRefused)
{
    const Bytes low = {0xFD, 0x01};  // 4 copies of 1
    struct Case {
        const char *what;
        Bytes segment;  // the high bytes of 4 pixels of 16 bits
        const char *reason;
    } cases[] = {
        {"whole", {0x03, 1, 2, 3, 4}, ""},
        {"a pad byte after", {0x03, 1, 2, 3, 4, 0x00}, ""},
        {"runs after the last byte", {0x03, 1, 2, 3, 4, 0xFE, 7}, ""},
        {"no-ops between", {0x80, 0x01, 1, 2, 0x80, 0xFF, 3}, ""},
        {"ends short", {0x02, 1, 2, 3}, "segment 1 of 2 ends after 3 of its 4 bytes"},
        {"empty", {}, "segment 1 of 2 ends after 0 of its 4 bytes"},
        {"a literal cut", {0x03, 1, 2}, "segment 1 of 2 ends inside a literal run after 2 of its 4 bytes"},
        {"a replicate without its value", {0x01, 1, 2, 0xFF}, "segment 1 of 2 ends inside a replicate run after 2 of its 4 bytes"},
        {"a literal past the plane", {0x04, 1, 2, 3, 4, 5}, "segment 1 of 2 runs past its 4 bytes (a run of 5 at byte 0)"},
        {"a replicate past the plane", {0x01, 1, 2, 0xFD, 9}, "segment 1 of 2 runs past its 4 bytes (a run of 4 at byte 2)"},
    };
    for (const Case &c : cases) {
        Bytes out;
        const std::string reason = DecodeRle(Coded({c.segment, low}), 4, out, 1, 16);
        if (*c.reason == 0) {
            EXPECT_EQ(reason, "") << c.what;
            EXPECT_EQ(out[1], 1) << c.what;
            EXPECT_EQ(out[7], c.segment.size() > 5 && c.segment[0] == 0x80 ? 3 : 4) << c.what;
        } else {
            EXPECT_EQ(reason, c.reason) << c.what;
        }
    }
    // The last segment cut short, as a fragment cut short leaves it.
    Bytes out;
    EXPECT_EQ(DecodeRle(Coded({{0x03, 1, 2, 3, 4}, {0x03, 1, 2}}), 4, out, 1, 16),
              "segment 2 of 2 ends inside a literal run after 2 of its 4 bytes");
}

TEST(DicomPalette, DescriptorsAndLookupData)
{
    CDicomPalette palette;
    std::uint8_t rgb[3];
    const std::uint8_t index = 200;
    palette.ToRGB(&index, rgb, 1);
    EXPECT_EQ(rgb[0], 200);  // a new palette is a grey ramp
    palette.SetDescriptor('r', 0, 16);
    palette.SetDescriptor('g', 16, 8);  // a different size later is ignored
    EXPECT_EQ(palette.m_BitsPerEntry, 16);
    const std::uint16_t values[3] = {0xFF00, 0x1200, 0x3400};
    palette.SetLUTData('r', values, 6);
    palette.SetLUTData('g', values, 2);  // one value only: stops at its count
    EXPECT_EQ(palette.m_Red[0], 0xFF);
    EXPECT_EQ(palette.m_Red[2], 0x34);
    EXPECT_EQ(palette.m_Green[16], 0xFF);
    EXPECT_EQ(palette.m_Green[17], 17);
    palette.SetDescriptor('b', 300, 16);
    palette.SetLUTData('b', values, 6);  // a first value past the table writes nothing
    EXPECT_EQ(palette.m_Blue[255], 255);
}

}  // namespace
