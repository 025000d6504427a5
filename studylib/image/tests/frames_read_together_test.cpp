// A load's next coded frames read in one piece when they lie together in the
// file: each frame's bytes as its fragments give them, and nothing when they
// do not lie together (the caller then reads them one by one).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FramesReadTogether.h"

namespace {

using Fragments = FramesReadTogether::Fragments;

// A file of bytes 0, 1, 2, ... (mod 251), in memory.
struct File {
    explicit File(std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>(i % 251));
        file = ::fmemopen(bytes.data(), bytes.size(), "rb");
    }
    ~File()
    {
        if (file)
            std::fclose(file);
    }
    std::string bytes;
    std::FILE *file = nullptr;
};

std::string Expected(const File &f, const Fragments &pieces)
{
    std::string all;
    for (const CPtStdy::Piece &p : pieces)
        if (p.length > 0)
            all += f.bytes.substr(static_cast<std::size_t>(p.offset), static_cast<std::size_t>(p.length));
    return all;
}

}  // namespace

TEST(FramesReadTogether, ReadsFramesThatLieTogetherAndNothingElse)
{
    struct Case {
        const char *name;
        std::vector<Fragments> frames;
        bool together;
    } cases[] = {
        {"one fragment a frame, an item tag between", {{{8, 100}}, {{116, 50}}, {{174, 30}}}, true},
        {"several fragments a frame", {{{8, 10}, {26, 20}}, {{54, 5}, {67, 40}}}, true},
        {"a fragment of no bytes", {{{8, 10}, {18, 0}}, {{26, 20}}}, true},
        {"a gap past an item's tag", {{{8, 10}}, {{200, 10}}}, false},
        {"out of order", {{{100, 10}}, {{8, 10}}}, false},
        {"overlapping", {{{8, 10}}, {{12, 10}}}, false},
        {"past the end of the file", {{{8, 10}}, {{26, 2000}}}, false},
        {"wider than allowed", {{{8, 600}}, {{616, 600}}}, false},
    };
    for (const Case &c : cases) {
        File file(1024);
        ASSERT_NE(file.file, nullptr);
        std::vector<const Fragments *> frames;
        for (const Fragments &f : c.frames)
            frames.push_back(&f);
        FramesReadTogether together;
        BatchBuffer span;
        EXPECT_EQ(together.Read(file.file, frames, 1000, span), c.together) << c.name;
        if (!c.together)
            continue;
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(together.Coded(i)), together.Length(i)),
                      Expected(file, c.frames[i]))
                << c.name << ", frame " << i;
    }
}
