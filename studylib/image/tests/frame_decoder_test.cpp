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
