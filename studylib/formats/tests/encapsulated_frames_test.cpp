// The strict frame table of the newer codings: each way of finding the
// frames, and each mismatch refused with its reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EncapsulatedFrames.h"

namespace {
using Table = std::vector<std::vector<CPtStdy::Piece>>;

// Fragments of the given value lengths, items back to back from offset 1000
// (each value after its 8-byte item header); `starts` marks codestream starts.
EncapsulatedPixelData Fragments(const std::vector<int> &lengths, const std::vector<bool> &starts)
{
    // `at` runs over the item headers: lengths {10, 12, 14} put the values at 1008, 1026 and 1046,
    // since each step is the length plus the 8 header bytes.
    EncapsulatedPixelData data;
    std::int32_t at = 1000;
    for (int length : lengths) {
        data.fragments.push_back({at + 8, length});
        at += 8 + length;
    }
    data.startsCodestream = starts;
    return data;
}

// Item-header offsets of fragments, from the first one's.
std::vector<std::uint64_t> Starts(const EncapsulatedPixelData &d, const std::vector<int> &fragments)
{
    // Value offsets are subtracted, but both lie 8 bytes past their headers, so the difference is
    // the one between the headers: fragment 2 of lengths {10, 12, 14} gives 1046 - 1008 = 38. With
    // no fragments asked for, the result is an empty table.
    std::vector<std::uint64_t> out;
    for (int f : fragments)
        out.push_back(static_cast<std::uint64_t>(d.fragments[f].offset - d.fragments[0].offset));
    return out;
}

// Reduces the table to the number of pieces in each frame, so the grouping is compared and the
// pieces' offsets and lengths are not.
std::vector<int> Shape(const Table &t)
{
    std::vector<int> sizes;
    for (const auto &frame : t)
        sizes.push_back(static_cast<int>(frame.size()));
    return sizes;
}
}  // namespace

TEST(EncapsulatedFramesTest, FramesAreFoundEachWay)
{
    struct Case {
        const char *what;
        int frames;
        std::vector<int> lengths;
        std::vector<bool> starts;
        // Fragment indices, which Starts turns into byte offsets: {0, 1} of lengths {10, 12, 14}
        // becomes 0 and 18, and the last frame runs on to the final fragment, hence the shape {1,
        // 2}.
        std::vector<int> basic, extended;  // fragments starting a frame, by table
        std::vector<int> shape;
    };
    const Case cases[] = {
        {"one fragment per frame", 3, {10, 12, 14}, {true, true, true}, {}, {}, {1, 1, 1}},
        {"one frame takes all", 1, {10, 12, 14}, {true, false, false}, {}, {}, {3}},
        {"split at codestream starts", 2, {10, 12, 14, 16}, {true, false, true, false}, {}, {}, {2, 2}},
        {"basic offset table", 2, {10, 12, 14}, {true, true, true}, {0, 1}, {}, {1, 2}},
        {"extended offset table", 2, {10, 12, 14}, {true, true, true}, {}, {0, 2}, {2, 1}},
    };
    for (const Case &c : cases) {
        EncapsulatedPixelData data = Fragments(c.lengths, c.starts);
        for (std::uint64_t s : Starts(data, c.basic))
            data.basicOffsets.push_back(static_cast<std::uint32_t>(s));
        data.extendedOffsets = Starts(data, c.extended);
        // One length per entry makes the counts agree. The 10 is not the size of a frame: in the
        // extended case frame 1 holds fragments of 10 and 12 bytes and the table is still built.
        data.extendedLengths.assign(data.extendedOffsets.size(), 10);
        Table table;
        EXPECT_EQ(BuildStrictFrameTable(data, c.frames, table), "") << c.what;
        EXPECT_EQ(Shape(table), c.shape) << c.what;
    }
}

TEST(EncapsulatedFramesTest, MismatchesAreRefusedWithTheirReason)
{
    // Starts {false, true, false, true} match 2 frames in number but leave fragment 0 outside any
    // codestream. Table entries must hit an item exactly: 20 misses 18, 40 lies between 36 and 54,
    // and 90 is past the last item.
    struct Case {
        const char *what;
        int frames;
        std::vector<bool> starts;
        std::vector<std::uint32_t> basic;
        std::vector<std::uint64_t> extended, lengths;
        const char *reason;
    };
    // Four fragments of 10 bytes: items at 0, 18, 36, 54 from the first.
    const Case cases[] = {
        {"fewer fragments than frames", 5, {true, true, true, true}, {}, {}, {}, "4 fragments for 5 frames"},
        {"starts do not divide them", 3, {true, false, false, true}, {}, {}, {}, "2 of them start a codestream"},
        {"the first is no start", 2, {false, true, false, true}, {}, {}, {}, "2 of them start a codestream"},
        {"basic table of another count", 3, {}, {0, 18}, {}, {}, "basic offset table has 2 entries for 3 frames"},
        {"basic entry inside a fragment", 2, {}, {0, 20}, {}, {}, "entry for frame 2 is not the start"},
        {"basic table not from the first", 2, {}, {4, 36}, {}, {}, "entry for frame 1 is not the start"},
        {"basic table going back", 3, {}, {0, 36, 18}, {}, {}, "entry for frame 3 is not the start"},
        {"basic table past the end", 2, {}, {0, 90}, {}, {}, "points past the last fragment"},
        {"extended lengths missing", 2, {}, {}, {0, 36}, {10}, "1 lengths for 2 frames"},
        {"extended entry inside", 2, {}, {}, {0, 40}, {10, 10}, "entry for frame 2 is not the start"},
    };
    for (const Case &c : cases) {
        // Empty `starts` stands for four marked fragments, so the offset table rows are decided by
        // their table.
        EncapsulatedPixelData data = Fragments({10, 10, 10, 10}, c.starts.empty() ? std::vector<bool>(4, true) : c.starts);
        data.basicOffsets = c.basic;
        data.extendedOffsets = c.extended;
        data.extendedLengths = c.lengths;
        Table table;
        const std::string reason = BuildStrictFrameTable(data, c.frames, table);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
        // A refused table still gets one entry per frame, with no pieces in it, so it can be
        // indexed by frame after a failure.
        EXPECT_EQ(static_cast<int>(table.size()), c.frames) << c.what;
        for (const auto &frame : table)
            EXPECT_TRUE(frame.empty()) << c.what;
    }
    // Without fragments the whole reason is compared, not a part of it as above.
    Table table;
    EXPECT_EQ(BuildStrictFrameTable(EncapsulatedPixelData{}, 1, table), "no fragments");
}
