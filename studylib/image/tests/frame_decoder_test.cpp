// The HTJ2K decoder runs in the decoder program: pixels come back as the
// decoder made them, and a codestream on which OpenJPEG aborts is a refused
// frame, not the end of the process.  The inputs are the fuzz program's (first byte the
// picture, then columns - 1 and rows - 1, then the codestream).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameDecoder.h"
#include "HtBlocks.h"
#include "Jpeg2000Decoder.h"
#include "frame_seed.h"

namespace {

FrameSeed ReadSeed(const std::string &name) { return ReadFrameSeed("frame_htj2k", name); }

}  // namespace

TEST(HtjDecoderInTheProgram, GivesTheSamePixelsAsTheDecoderItself)
{
    const FrameSeed seed = ReadSeed("grey8.j2c");
    ASSERT_FALSE(seed.codestream.empty());
    std::vector<std::uint8_t> direct(seed.layout.FrameBytes(), 0xAA), program(seed.layout.FrameBytes(), 0x55);
    Jpeg2000Decoder itself(true);
    ASSERT_EQ(itself.Decode(seed.codestream.data(), seed.codestream.size(), seed.layout, direct.data()), "");
    const auto decoder = MakeFrameDecoder(kCodingHtj2k);
    ASSERT_EQ(decoder->Decode(seed.codestream.data(), seed.codestream.size(), seed.layout, program.data()), "");
    EXPECT_EQ(program, direct);
}

TEST(HtjDecoderInTheProgram, ACodestreamOpenJpegAbortsOnIsARefusedFrame)
{
    const FrameSeed seed = ReadSeed("openjpeg_assert.j2c");
    ASSERT_FALSE(seed.codestream.empty());
    std::vector<std::uint8_t> out(seed.layout.FrameBytes());
    const auto decoder = MakeFrameDecoder(kCodingHtj2k);
    const std::string reason = decoder->Decode(seed.codestream.data(), seed.codestream.size(), seed.layout, out.data());
    EXPECT_FALSE(reason.empty());
}

namespace {

std::vector<std::uint8_t> Codestream(const std::string &folder, const std::string &name)
{
    return ReadFrameSeed(folder, name).codestream;
}

}  // namespace

// Which JPEG 2000 codestreams stay in this process: only those whose every
// header was walked and codes no block HTJ2K.
TEST(HtBlocksInAJpeg2000Codestream, AreFoundOrTheCodestreamGoesToTheProgram)
{
    const std::vector<std::uint8_t> part1 = Codestream("frame_jpeg2000", "grey8.j2k");
    ASSERT_GT(part1.size(), 64u);
    EXPECT_FALSE(MayHoldHtBlocks(part1.data(), part1.size()));
    for (const char *name : {"grey8.j2c", "openjpeg_assert.j2c"}) {
        const std::vector<std::uint8_t> ht = Codestream("frame_htj2k", name);
        EXPECT_TRUE(MayHoldHtBlocks(ht.data(), ht.size())) << name;
    }
    // Cut short: the headers cannot all be walked.
    EXPECT_TRUE(MayHoldHtBlocks(part1.data(), 40));
    // Part 1's codestream with the HT bit set in its COD's block style.
    std::vector<std::uint8_t> marked = part1;
    for (std::size_t at = 2; at + 13 < marked.size(); ++at)
        if (marked[at] == 0xFF && marked[at + 1] == 0x52) {
            marked[at + 4 + 8] |= 0x40;
            break;
        }
    EXPECT_TRUE(MayHoldHtBlocks(marked.data(), marked.size()));
}

namespace {

void PutU32(std::vector<std::uint8_t> &bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

}  // namespace

// A SIZ marker whose picture is not the frame's is refused before OpenJPEG
// sets up its tiles (the fuzzers' seeds took it 10 to 16 s and 500 MB:
// 43,692 tiles of a 16 x 12 frame), with the picture's reason; one whose
// tiles cannot all hold a pixel too.  A well-formed one still decodes.
TEST(Jpeg2000Header, AWrongPictureOrTileGridIsRefusedBeforeTheTiles)
{
    const FrameSeed tall = ReadFrameSeed("frame_jpeg2000", "tall_tiles.j2k");
    const FrameSeed grey = ReadFrameSeed("frame_jpeg2000", "grey8.j2k");
    const FrameSeed wide = ReadFrameSeed("frame_htj2k", "wide_after_skipped_words.j2c");
    ASSERT_GT(wide.codestream.size(), 64u);
    ASSERT_GT(tall.codestream.size(), 64u);
    ASSERT_GT(grey.codestream.size(), 64u);
    // SIZ follows SOC: Xsiz at 8, XOsiz at 16, XTsiz at 24, XTOsiz at 32.
    std::vector<std::uint8_t> emptyTiles = grey.codestream;
    PutU32(emptyTiles, 8, 100000 + static_cast<std::uint32_t>(grey.layout.columns));
    PutU32(emptyTiles, 16, 100000);
    PutU32(emptyTiles, 24, 1);
    PutU32(emptyTiles, 32, 0);
    struct Case {
        const char *name;
        const std::vector<std::uint8_t> &codestream;
        FrameLayout layout;
        std::string reason;
    } cases[] = {
        {"a picture 524,300 rows tall", tall.codestream, tall.layout, "the codestream is 16x524300, the data set says 16x12"},
        {"100,000 empty tiles before the picture", emptyTiles, grey.layout, "outnumber its pixels"},
        // OpenJPEG skips the words between SOC and SIZ as an unknown marker.
        {"a SIZ after skipped words", wide.codestream, wide.layout, "the codestream is 32784x268, the data set says 16x4"},
        {"the seed itself", grey.codestream, grey.layout, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> out(c.layout.FrameBytes());
        const std::string reason = Jpeg2000Decoder(false).Decode(c.codestream.data(), c.codestream.size(), c.layout,
                                                                 out.data());
        if (c.reason.empty())
            EXPECT_EQ(reason, "") << c.name;
        else
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
    }
}
