// The DICOM image's own pieces: the RLE decoder (PS3.5 annex G byte planes)
// and the palette colour lookup.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DicomPalette.h"
#include "DicomRle.h"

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

TEST(DicomRle, HeaderChecks)
{
    Bytes out(8);
    const Bytes run = {0xF9, 0x05};  // 8 copies of 5
    struct Case {
        const char *what;
        Bytes coded;
        int result;
    } cases[] = {
        {"one segment", Coded({run}), 0},
        {"fifteen segments", Coded(std::vector<Bytes>(15, run)), 0},
        {"sixteen segments", Coded({run}, 64, 16), 3},
        {"no segment", Coded({run}, 64, 0), 3},
        {"first offset 0x44", Coded({run}, 0x44), 3},
        {"offset past the data", [&] {
             Bytes b = Coded({run, run});
             b[8] = 0xFF;
             b[9] = 0xFF;
             return b;
         }(), 3},
        {"descending offsets", [&] {
             Bytes b = Coded({run, run});
             b[8] = 10;
             b[9] = 0;
             return b;
         }(), 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DecodeDicomRLE(c.coded.data(), c.coded.size(), out.data(), out.size(), 8, 1, 1, false), c.result)
            << c.what;
    EXPECT_EQ(DecodeDicomRLE(nullptr, 0, out.data(), out.size(), 8, 1, 1, false), 2);
}

TEST(DicomRle, RunsLiteralsAndNoOps)
{
    // -127: 128 copies; -128: nothing; 2: three literal bytes.
    Bytes seg = {0x81, 0x09, 0x80, 0x02, 1, 2, 3};
    Bytes coded = Coded({seg});
    Bytes out(140, 0xEE);
    ASSERT_EQ(DecodeDicomRLE(coded.data(), coded.size(), out.data(), out.size(), 140, 1, 1, false), 0);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(out[i], 9) << i;
    EXPECT_EQ(out[128], 1);
    EXPECT_EQ(out[130], 3);
    EXPECT_EQ(out[131], 0);  // not covered: zero
    EXPECT_EQ(out[139], 0);
}

TEST(DicomRle, SixteenBitSamplesAreBytePlanesHighFirst)
{
    // Two pixels 0x1234 and 0x5678: segment 1 the high bytes, segment 2 the low.
    Bytes coded = Coded({{0x01, 0x12, 0x56}, {0x01, 0x34, 0x78}});
    Bytes out(4);
    ASSERT_EQ(DecodeDicomRLE(coded.data(), coded.size(), out.data(), out.size(), 2, 1, 2, false), 0);
    EXPECT_EQ(out, (Bytes{0x34, 0x12, 0x78, 0x56}));
}

TEST(DicomRle, ColourSegmentsFollowThePlanarConfiguration)
{
    Bytes coded = Coded({{0x01, 'R', 'r'}, {0x01, 'G', 'g'}, {0x01, 'B', 'b'}});
    Bytes out(6);
    ASSERT_EQ(DecodeDicomRLE(coded.data(), coded.size(), out.data(), out.size(), 2, 3, 1, false), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "RGBrgb");
    ASSERT_EQ(DecodeDicomRLE(coded.data(), coded.size(), out.data(), out.size(), 2, 3, 1, true), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "RrGgBb");
}

TEST(DicomRle, SegmentsCutShortStayInsideTheirData)
{
    // A literal that claims more bytes than the segment holds, and a run without its value.
    Bytes coded = Coded({{0x7F, 1, 2}, {0x85}});
    Bytes out(200, 0xEE);
    ASSERT_EQ(DecodeDicomRLE(coded.data(), coded.size(), out.data(), out.size(), 100, 1, 2, false), 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[3], 2);
    EXPECT_EQ(out[5], 0);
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
