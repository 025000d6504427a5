/*
 * Sorts the fragments of encapsulated pixel data into one list per frame, keeping their order.
 * BuildStrictFrameTable picks a single source for the split and does not fall back to another when
 * that one fails; both offset tables go through SplitAtOffsets. Failure travels as a non-empty
 * reason string, and an empty string means the table is filled.
 */
#include "EncapsulatedFrames.h"

#include <algorithm>

namespace {
using Table = std::vector<std::vector<CPtStdy::Piece>>;

// Frames starting at the items at `starts` (offsets of item headers from the
// first fragment's): each must be an item's start, in increasing order.
std::string SplitAtOffsets(const EncapsulatedPixelData &data, const std::vector<std::uint64_t> &starts,
                           const char *what, Table &table)
{
    // A fragment's offset is that of its value, 8 bytes behind its item header. With values at
    // 108, 216 and 324 the headers lie at 0, 108 and 216 from the first, so starts of 0 and 216
    // give frame 1 two fragments and frame 2 one.
    const std::int64_t base = static_cast<std::int64_t>(data.fragments[0].offset) - 8;
    size_t frame = 0;
    for (size_t i = 0; i < data.fragments.size(); ++i) {
        const auto at = static_cast<std::uint64_t>(static_cast<std::int64_t>(data.fragments[i].offset) - 8 - base);
        // The first fragment must match the first entry, or frame - 1 below would have no list to
        // index. Passing an entry without meeting it, as with a repeated offset, is refused too.
        if (frame < starts.size() && at == starts[frame])
            ++frame;
        else if (frame == 0 || (frame < starts.size() && at > starts[frame]))
            return std::string("the ") + what + "'s entry for frame " + std::to_string(frame + 1)
                   + " is not the start of a fragment";
        table[frame - 1].push_back(data.fragments[i]);
    }
    if (frame != starts.size())
        return std::string("the ") + what + " points past the last fragment (frame " + std::to_string(frame + 1) + ")";
    return {};
}
}  // namespace

std::string BuildStrictFrameTable(const EncapsulatedPixelData &data, int frames, Table &table)
{
    table.assign(static_cast<size_t>(std::max(frames, 1)), {});
    const size_t count = data.fragments.size();
    std::string problem;
    if (frames < 1)
        problem = "no frames";
    else if (count == 0)
        problem = "no fragments";
    else if (!data.extendedOffsets.empty() || !data.extendedLengths.empty()) {
        // One extended list without the other also ends here as a mismatch, even if a basic table
        // is present.
        if (data.extendedOffsets.size() != static_cast<size_t>(frames)
            || data.extendedLengths.size() != static_cast<size_t>(frames))
            problem = "the extended offset table has " + std::to_string(data.extendedOffsets.size()) + " offsets and "
                      + std::to_string(data.extendedLengths.size()) + " lengths for " + std::to_string(frames)
                      + " frames";
        else
            problem = SplitAtOffsets(data, data.extendedOffsets, "extended offset table", table);
    } else if (!data.basicOffsets.empty()) {
        if (data.basicOffsets.size() != static_cast<size_t>(frames))
            problem = "the basic offset table has " + std::to_string(data.basicOffsets.size()) + " entries for "
                      + std::to_string(frames) + " frames";
        else
            problem = SplitAtOffsets(data, {data.basicOffsets.begin(), data.basicOffsets.end()}, "basic offset table",
                                     table);
    } else if (count == static_cast<size_t>(frames)) {
        for (size_t i = 0; i < count; ++i)
            table[i] = {data.fragments[i]};
    } else if (frames == 1) {
        table[0] = data.fragments;
    } else {
        const auto starts = std::count(data.startsCodestream.begin(), data.startsCodestream.end(), true);
        // The first fragment has to start a codestream so that frame moves from -1 to 0 before it
        // is used as an index. Flags 1, 0, 1, 0, 0 for two frames give lists of two and three
        // fragments.
        if (starts != frames || !data.startsCodestream[0]) {
            problem = std::to_string(count) + " fragments for " + std::to_string(frames)
                      + " frames, no offset table, and " + std::to_string(starts) + " of them start a codestream";
        } else {
            int frame = -1;
            for (size_t i = 0; i < count; ++i) {
                if (data.startsCodestream[i])
                    ++frame;
                table[static_cast<size_t>(frame)].push_back(data.fragments[i]);
            }
        }
    }
    // SplitAtOffsets may have filled some lists before it failed, so they are emptied again.
    if (!problem.empty())
        table.assign(static_cast<size_t>(std::max(frames, 1)), {});
    return problem;
}
