// An HTJ2K object's frames go to the decoder program in batches and the next
// frames of a load wait decoded: whatever order a load asks them in, each
// frame is its own picture, and a damaged frame among them fails alone with
// the message it has when it is the only frame asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "DecoderProgram.h"
#include "coded_object_file.h"

namespace {
using coded_object::Bytes;
using coded_object::Frame;
constexpr int kSize = 16;
constexpr int kFrames = 40;
constexpr int kDamaged = 9;  // its codestream's bytes after the size marker are rubbish

Frame Picture(int n)
{
    Frame out(static_cast<std::size_t>(kSize) * kSize);
    for (int i = 0; i < kSize * kSize; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((i * 37 + n * 1009) & 0xFFFF);
    return out;
}

Bytes Htj2k(const std::string &base, const Frame &picture)
{
    {
        std::ofstream out(base + ".pgm", std::ios::binary);
        out << "P5\n" << kSize << " " << kSize << "\n65535\n";
        for (std::uint16_t v : picture) {
            const char word[2] = {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
            out.write(word, 2);
        }
    }
    const std::string command = "ojph_compress -i " + base + ".pgm -o " + base + ".j2c -reversible true >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    return coded_object::ReadAll(base + ".j2c");
}

// Loads the frames in `order`, one image each as a viewer does: the pixels
// of each, or the message it failed with.
struct Loaded {
    std::vector<Frame> pixels = std::vector<Frame>(kFrames);
    std::vector<std::string> failures = std::vector<std::string>(kFrames);
};

Loaded Load(const std::string &path, const std::vector<int> &order)
{
    Loaded loaded;
    int images = 0;
    EXPECT_TRUE(coded_object::ForEachImage(path, order, images, [&](int n, CImage &image) {
        Frame &out = loaded.pixels[static_cast<std::size_t>(n)];
        out.assign(static_cast<std::size_t>(kSize) * kSize, 0);
        try {
            image.GetRawImage(0, out.data());
        } catch (CException *e) {
            loaded.failures[static_cast<std::size_t>(n)] = CaughtReason(e);
            e->Delete();
        }
        return true;
    }));
    EXPECT_EQ(images, kFrames);
    return loaded;
}

TEST(Htj2kFrameOrder, EveryOrderGivesEachFrameItsPictureAndADamagedFrameFailsAlone)
{
    const coded_object::WorkFolder work("htj2korder");
    ASSERT_FALSE(work.Path().empty());
    std::vector<Bytes> coded;
    for (int n = 0; n < kFrames; ++n) {
        coded.push_back(Htj2k(work.Path() + "/p" + std::to_string(n), Picture(n)));
        ASSERT_FALSE(coded.back().empty()) << "ojph_compress";
    }
    for (std::size_t at = 60; at < coded[kDamaged].size() - 2; ++at)
        coded[kDamaged][at] = static_cast<std::uint8_t>(at * 7);
    const std::string path = work.Path() + "/order.dcm";
    coded_object::WriteDicom(path, "1.2.840.10008.1.2.4.201", coded, kSize, 16);

    const std::string alone = Load(path, {kDamaged}).failures[kDamaged];
    ASSERT_NE(alone, "");
    EXPECT_NE(alone.find(": frame " + std::to_string(kDamaged + 1) + ": HTJ2K: "), std::string::npos) << alone;

    std::vector<int> forward, backward, strided, jumping;
    for (int n = 0; n < kFrames; ++n) {
        forward.push_back(n);
        backward.push_back(kFrames - 1 - n);
        strided.push_back(n * 7 % kFrames);  // 7 and 40 share no factor: every frame once
    }
    // Into a batch, out of it, and back to frames it held.
    jumping = {0, 1, 5, 2, 33, 34, 3, 4, 6, 39};
    for (int n = 7; n < 33; ++n)
        jumping.push_back(n);
    jumping.insert(jumping.end(), {35, 36, 37, 38});
    const struct {
        const char *name;
        const std::vector<int> &order;
    } cases[] = {{"forward", forward}, {"backward", backward}, {"strided", strided}, {"jumping", jumping}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.order.size(), static_cast<std::size_t>(kFrames));
        const Loaded loaded = Load(path, c.order);
        for (int n = 0; n < kFrames; ++n) {
            SCOPED_TRACE(n);
            if (n == kDamaged) {
                EXPECT_EQ(loaded.failures[static_cast<std::size_t>(n)], alone);
                continue;
            }
            EXPECT_EQ(loaded.failures[static_cast<std::size_t>(n)], "");
            EXPECT_EQ(loaded.pixels[static_cast<std::size_t>(n)], Picture(n));
        }
    }
    decoder_program::End();
}

}  // namespace
