// The JPEG library layer on its own: picture information, the refusals that
// keep a decode inside the caller's buffer, and the colours the caller gives
// a colour stream; a stream read from its file up to its own end only.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "FileBytes.h"
#include "jpeglibs.h"

namespace {
const std::string kFixtures = FIXTURES_DIR;
const std::string kColourFixtures = COLOUR_FIXTURES_DIR;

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

// Frame headers of no usable picture are no description: zero sizes, no
// component, precision 0 (once reported as a picture of that size).
TEST(Jpeg8, InfoOfUnusableFrameHeadersIsRefused)
{
    // A file of this process's own, removed however the test ends.
    struct OwnFile {
        std::string path = ::testing::TempDir() + "/unusable_frame_" + std::to_string(::getpid()) + ".jpg";
        ~OwnFile() { std::remove(path.c_str()); }
    } file;
    const std::string &path = file.path;
    for (const auto &frame : std::vector<std::vector<std::uint8_t>>{{0, 0, 8, 0, 8, 1},
                                                                    {12, 0, 0, 0, 8, 1},
                                                                    {8, 0, 8, 0, 0, 1},
                                                                    {8, 0, 8, 0, 8, 0}}) {
        std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xC1, 0x00, 0x0B};
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        bytes.insert(bytes.end(), {0x01, 0x11, 0x00, 0xFF, 0xD9});
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        int width = -1, height = -1, bits = -1, components = -1;
        EXPECT_EQ(JPEG8_GetInfoFile(path.c_str(), 0, &width, &height, &bits, &components), 1)
            << int(frame[0]) << " bits, " << int(frame[5]) << " components";
        std::vector<std::uint16_t> out(64);
        EXPECT_EQ(JPEG12_readFile(path.c_str(), 0, out.data(), 128), 1);
    }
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

// The caller's colours count only for a three-component stream that does not
// say its own (no JFIF or Adobe marker, IDs other than 1, 2, 3 and 'R', 'G',
// 'B'); without them such a stream is YCbCr, as the library guesses.
TEST(Jpeg8, CallersColoursOnlyForSilentStreams)
{
    struct Case {
        const char *file;
        bool silent;
    };
    for (const Case &c : {Case{"rgb_silent.dcm", true}, Case{"ybr_silent.dcm", true},
                          Case{"ybr422_silent.dcm", true}, Case{"rgb_adobe.dcm", false},
                          Case{"rgb_adobe_ids012.dcm", false}, Case{"ybr_adobe.dcm", false},
                          Case{"ybr_jfif.dcm", false}, Case{"ybr_ids123.dcm", false},
                          Case{"rgb_ids_rgb.dcm", false}}) {
        SCOPED_TRACE(c.file);
        const std::string path = kColourFixtures + "/" + c.file;
        const long offset = StreamOffset(path);
        ASSERT_GT(offset, 0);
        const long size = 40 * 24 * 3;
        std::vector<std::uint8_t> plain(size), rgb(size), ycc(size);
        ASSERT_EQ(JPEG8_readFile(path.c_str(), offset, plain.data(), size), 0);
        ASSERT_EQ(JPEG8_readFileColours(path.c_str(), offset, rgb.data(), size, kJpegColoursRGB), 0);
        ASSERT_EQ(JPEG8_readFileColours(path.c_str(), offset, ycc.data(), size, kJpegColoursYCbCr), 0);
        EXPECT_EQ(ycc, plain);
        EXPECT_EQ(rgb == plain, !c.silent);
    }
    // A grey stream has no colours to take.
    const std::string grey = kFixtures + "/grey8_eb.dcm";
    std::vector<std::uint8_t> plain(70 * 45), given(70 * 45);
    ASSERT_EQ(JPEG8_readFile(grey.c_str(), StreamOffset(grey), plain.data(), 70 * 45), 0);
    ASSERT_EQ(JPEG8_readFileColours(grey.c_str(), StreamOffset(grey), given.data(), 70 * 45, kJpegColoursRGB), 0);
    EXPECT_EQ(given, plain);
}

namespace {
std::vector<std::uint8_t> BytesOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

// A stream inside a larger file (a frame of many) costs the read of itself:
// its length is found by its markers, through a progressive stream's many
// scans and past an end marker inside a segment (a thumbnail's), and its
// decode from the file with a megabyte after it matches the stream's alone.
TEST(FileBytes, ReadsAStreamToItsOwnEnd)
{
    const std::string folder = ::testing::TempDir() + "/file_bytes_" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
    // Pillow writes the progressive stream: a coder nobody here wrote.
    const std::string progressive = folder + "/progressive.jpg";
    const std::string make = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                             "Image.linear_gradient('L').resize((64, 48)).save(sys.argv[1], progressive=True, "
                             "quality=90)\" " + progressive;
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::vector<std::uint8_t> baseline = BytesOf(TEST_CORPUS_DIR "/grey8_bare.jpg");
    ASSERT_GT(baseline.size(), 100u);
    // An APP1 segment right after SOI holding a whole small stream of its own.
    std::vector<std::uint8_t> thumbnailed(baseline.begin(), baseline.begin() + 2);
    const std::vector<std::uint8_t> inner = {0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD9};
    thumbnailed.insert(thumbnailed.end(), {0xFF, 0xE1, 0, static_cast<std::uint8_t>(2 + inner.size())});
    thumbnailed.insert(thumbnailed.end(), inner.begin(), inner.end());
    thumbnailed.insert(thumbnailed.end(), baseline.begin() + 2, baseline.end());
    struct Case {
        const char *name;
        std::vector<std::uint8_t> stream;
        int width, height;
    };
    const std::vector<Case> cases = {
        {"baseline", baseline, 0, 0}, {"progressive", BytesOf(progressive), 64, 48}, {"thumbnail", thumbnailed, 0, 0}};
    std::vector<std::uint8_t> after(1 << 20, 0x5A);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.stream.size(), 100u);
        std::vector<std::uint8_t> file = c.stream;
        file.insert(file.end(), after.begin(), after.end());
        EXPECT_EQ(JpegStreamLength(file.data(), file.size()), c.stream.size());
        EXPECT_EQ(JpegStreamLength(c.stream.data(), c.stream.size() - 3), 0u);
        const std::string alone = folder + "/alone.jpg", within = folder + "/within.bin";
        WriteBytes(alone, c.stream);
        WriteBytes(within, file);
        EXPECT_EQ(FileBytes(within.c_str(), 0, JpegStreamLength).Size(), c.stream.size());
        int width = 0, height = 0, bits = 0, components = 0;
        ASSERT_EQ(JPEG8_GetInfoFile(within.c_str(), 0, &width, &height, &bits, &components), 0);
        if (c.width) {
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
        }
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(width) * height * components), got(expected.size());
        ASSERT_EQ(JPEG8_readFile(alone.c_str(), 0, expected.data(), static_cast<long>(expected.size())), 0);
        ASSERT_EQ(JPEG8_readFile(within.c_str(), 0, got.data(), static_cast<long>(got.size())), 0);
        EXPECT_EQ(got, expected);
    }
    // Bytes that are no JPEG stream end at once.
    EXPECT_EQ(JpegStreamLength(after.data(), after.size()), 2u);
    ASSERT_EQ(std::system(("rm -rf " + folder).c_str()), 0);
}
