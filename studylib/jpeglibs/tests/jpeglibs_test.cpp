// The JPEG library layer on its own: picture information, and the refusals
// that keep a decode inside the caller's buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jpeglibs.h"

namespace {
const std::string kFixtures = FIXTURES_DIR;

// Offset of the first JPEG stream (SOI followed by a marker) in a file.
long StreamOffset(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF)
            return static_cast<long>(i);
    return -1;
}
}  // namespace

TEST(Jpeg8, InfoOfGreyAndColourPictures)
{
    struct Case {
        const char *file;
        int width, height, bits, components;
    };
    for (const Case &c : {Case{"grey8_eb.dcm", 70, 45, 8, 1}, Case{"rgb8_eb.dcm", 48, 32, 8, 3},
                          Case{"grey12_ee.dcm", 64, 40, 12, 1}}) {
        std::string path = kFixtures + "/" + c.file;
        long offset = StreamOffset(path);
        ASSERT_GT(offset, 0);
        int width = 0, height = 0, bits = 0, components = 0;
        ASSERT_EQ(JPEG8_GetInfoFile(path.c_str(), offset, &width, &height, &bits, &components), 0) << c.file;
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(components, c.components);
        EXPECT_EQ(JPEG8_GetInfoFile(path.c_str(), offset + 1, &width, &height, &bits, &components), 1);
    }
    int w = 0;
    EXPECT_EQ(JPEG8_GetInfoFile("/nonexistent/file.dcm", 0, &w, &w, &w, &w), 1);
}

TEST(Jpeg8, PicturesThatDoNotFitOrDoNotSuitAreRefused)
{
    std::string grey = kFixtures + "/grey8_eb.dcm";
    std::string grey12 = kFixtures + "/grey12_ee.dcm";
    std::vector<std::uint8_t> buffer(70 * 45 + 8, 0x33);
    long offset = StreamOffset(grey);
    EXPECT_EQ(JPEG8_readFile(grey.c_str(), offset, buffer.data(), 70 * 45 - 1), 1);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0x33));
    EXPECT_EQ(JPEG8_readFile(grey.c_str(), offset, buffer.data(), 70 * 45), 0);
    EXPECT_EQ(buffer[70 * 45], 0x33);
    // A 12-bit stream is not for the 8-bit library, nor the reverse.
    EXPECT_EQ(JPEG8_readFile(grey12.c_str(), StreamOffset(grey12), buffer.data(), static_cast<long>(buffer.size())), 1);
    std::vector<std::uint8_t> wide(64 * 40 * 2);
    EXPECT_EQ(JPEG12_readFile(grey.c_str(), offset, wide.data(), static_cast<long>(wide.size())), 1);
    EXPECT_EQ(JPEG12_readFile(grey12.c_str(), StreamOffset(grey12), wide.data(), static_cast<long>(wide.size()) - 2), 1);
    EXPECT_EQ(JPEG12_readFile(grey12.c_str(), StreamOffset(grey12), wide.data(), static_cast<long>(wide.size())), 0);
    EXPECT_EQ(JPEG8_readFile(nullptr, 0, buffer.data(), 10), 1);
    EXPECT_EQ(JPEG12_readFile("/nonexistent", 0, wide.data(), 10), 1);
}
