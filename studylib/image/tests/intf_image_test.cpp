// Interfile images: raw pixels in either byte order, images at their offsets,
// the rescale, and JPEG streams at an offset compared with PIL's decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "../../core/tests/support/TextFiles.h"
#include "ImageIntf.h"
#include "IntfHeader.h"
#include "RunCapture.h"
#include "WaveletTestStream.h"
#include "../../core/tests/support/BrondiFailure.h"
#include "../../core/tests/support/TempFolder.h"

namespace {
// A record as a parse leaves it, for a data file written by the test.
IntfHeader Record(const std::string &dataPath, int columns, int rows, int bytes, int images, int offset = 0)
{
    // Zero means uncompressed, no rescale and offset 0 to CImageIntf, so a test sets just the
    // members it is about.
    IntfHeader h;
    std::memset(&h, 0, sizeof h);
    // Borrowed, not copied: the caller's string must outlive the record and stay unchanged, and
    // the record must not go to intf_free_header. That is why the tests keep their paths in named
    // variables.
    h.dataPath = const_cast<char *>(dataPath.c_str());
    h.columns = static_cast<std::int16_t>(columns);
    h.rows = static_cast<std::int16_t>(rows);
    h.bytesPerPixel = static_cast<std::int16_t>(bytes);
    h.pixelsPerImage = columns * rows;
    // Derived from the arguments once. A test that later changes columns or bytesPerPixel has to
    // set this again itself.
    h.imageSize = columns * rows * bytes;
    h.numImages = static_cast<std::int16_t>(images);
    h.dataOffset = offset;
    // Big-endian; 1 is little-endian.
    h.byteOrder = 2;
    return h;
}

std::vector<int> IntfPixels(CImageIntf &image)
{
    // Loads the pixels, so it comes before the values are read; a failed load leaves this function
    // by exception.
    image.GetImage(0);
    std::vector<int> v;
    for (int i = 0; i < image.GetPixelCount(); ++i)
        v.push_back(image.GetPixelValue(i));
    return v;
}

TEST(ImageIntf, RawByteOrdersAndOffsets)
{
    TempFolder folder("intf_raw");
    // Ten 2 x 2 images of 16 bits after a 6-byte prefix; image i holds i*100 + k.
    std::string be, le;
    for (int i = 0; i < 10; ++i)
        for (int k = 0; k < 4; ++k) {
            // Up to 903, so the values need both bytes and a wrong byte order cannot go unnoticed:
            // 300 is 0x012C, swapped 0x2C01 or 11265.
            const int v = i * 100 + k;
            be += static_cast<char>(v >> 8), be += static_cast<char>(v & 0xff);
            le += static_cast<char>(v & 0xff), le += static_cast<char>(v >> 8);
        }
    // The six letters are the prefix that the records below skip with offset 6.
    std::ofstream(folder.file("be.img"), std::ios::binary) << "PREFIX" << be;
    std::ofstream(folder.file("le.img"), std::ios::binary) << "PREFIX" << le;
    const std::string bePath = folder.file("be.img"), lePath = folder.file("le.img");
    IntfHeader big = Record(bePath, 2, 2, 2, 10, 6), little = Record(lePath, 2, 2, 2, 10, 6);
    little.byteOrder = 1;
    CImageIntf a, b;
    // Image 3 starts at 6 + 3 * 8 = 30, where the values 300 to 303 lie.
    a.ICImageIntf(3, &big);
    b.ICImageIntf(3, &little);
    EXPECT_EQ(IntfPixels(a), (std::vector<int>{300, 301, 302, 303}));
    EXPECT_EQ(IntfPixels(b), (std::vector<int>{300, 301, 302, 303}));
    // The only image of a single-image study is at the data offset whatever its number.
    IntfHeader single = Record(bePath, 2, 2, 2, 1, 6 + 8 * 5);
    CImageIntf c;
    // The offset 6 + 8 * 5 = 46 already points at the values from 500 on. Adding 7 images of 8
    // bytes would give 102, past the end of the 86-byte file.
    c.ICImageIntf(7, &single);
    EXPECT_EQ(IntfPixels(c), (std::vector<int>{500, 501, 502, 503}));
    // 8-bit data are never swapped.
    IntfHeader bytes = Record(bePath, 2, 2, 1, 1, 6);
    CImageIntf d;
    d.ICImageIntf(0, &bytes);
    // The first four bytes behind the prefix, 00 00 00 01: the 16-bit values 0 and 1 seen as
    // single bytes.
    EXPECT_EQ(IntfPixels(d), (std::vector<int>{0, 0, 0, 1}));
    CImageIntf e;
    // Ten images are numbered 0 to 9, so 10 is the first number refused, and that happens before
    // any reading.
    EXPECT_EQ(Failure([&] { e.ICImageIntf(10, &big); }), "Asked to create an image object for non existant image");
    IntfHeader none = Record(bePath, 2, 2, 2, 1);
    none.dataPath = nullptr;
    EXPECT_EQ(Failure([&] { e.ICImageIntf(0, &none); }), "No data file to create image object");
}

TEST(ImageIntf, ReadFailuresAreClean)
{
    TempFolder folder("intf_fail");
    // Three bytes where one image needs 2 * 2 * 2 = 8.
    std::ofstream(folder.file("short.img"), std::ios::binary) << "abc";
    const std::string path = folder.file("short.img");
    IntfHeader h = Record(path, 2, 2, 2, 1);
    CImageIntf image;
    image.ICImageIntf(0, &h);
    EXPECT_EQ(Failure([&] { image.GetImage(0); }), "read error");
    // A failed read must not leave a partly filled buffer that passes for a loaded image.
    EXPECT_FALSE(image.HasRawPixels());
    h.compressed = 1;
    // Neither 1 (JPEG) nor 2 (wavelet). The object can still be set up; the kind is refused when
    // the pixels are loaded.
    h.compressionKind = 3;
    CImageIntf odd;
    odd.ICImageIntf(0, &h);
    EXPECT_EQ(Failure([&] { odd.GetImage(0); }), "Unknown image compression type");
}

TEST(ImageIntf, RescaleSlopeAndIntercept)
{
    TempFolder folder("intf_scale");
    std::ofstream(folder.file("d.img"), std::ios::binary) << std::string("\x01\x02\x03\xc8", 4);
    const std::string path = folder.file("d.img");
    IntfHeader h = Record(path, 2, 2, 1, 1);
    h.rescaleSlope = 2;
    h.rescaleIntercept = 10;
    CImageIntf image;
    image.ICImageIntf(0, &h);
    // Each value is stored * 2 + 10. The last, 0xC8 = 200, gives 410, which no longer fits the
    // byte it came from.
    EXPECT_EQ(IntfPixels(image), (std::vector<int>{12, 14, 16, 410}));
    // A slope of 0 switches the whole rescale off: the intercept is still 10, yet the stored
    // values come back unchanged.
    h.rescaleSlope = 0;
    CImageIntf plain;
    plain.ICImageIntf(0, &h);
    EXPECT_EQ(IntfPixels(plain), (std::vector<int>{1, 2, 3, 200}));
}

// Results that do not fit the stored pixels widen them (signed from then on);
// a reload after the raw pixels were dropped starts again from the file.
TEST(ImageIntf, RescaleWidensAndReloadsFromTheStoredDepth)
{
    TempFolder folder("intf_widen");
    struct Case {
        const char *name;
        // Built with an explicit length in the table, because the pixel bytes contain zeros that
        // would end a plain C string.
        std::string data;
        int bytes;
        float slope, intercept;
        // Depth expected after the rescale, against the stored depth of bytes * 8.
        int bits;
        std::vector<int> want;
    };
    // In "ct" 0xFFFF - 1024 = 64511 is too large for 16 signed bits, so the pixels go to 32. The
    // same holds for 255 * 200 = 51000 in "bytes", while 255 * 2 = 510 fits 16. In "half"
    // fractions are cut off, not rounded: 3 * 0.5 = 1.5 gives 1, and 65535 * 0.5 gives 32767, so
    // the depth stays as stored.
    const Case cases[] = {
        // Unsigned pixels (high byte first) and a negative intercept: negative results stay.
        {"ct", std::string("\x10\x00\x00\x04\x00\x00\xff\xff", 8), 2, 1, -1024, 32, {3072, -1020, -1024, 64511}},
        {"bytes", std::string("\xff\x01\x00\x80", 4), 1, 200, 0, 32, {51000, 200, 0, 25600}},
        {"bytes_slope2", std::string("\xff\x01\x00\x80", 4), 1, 2, 0, 16, {510, 2, 0, 256}},
        {"half", std::string("\x00\x03\x00\x05\x00\x07\xff\xff", 8), 2, 0.5f, 0, 16, {1, 2, 3, 32767}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(std::string(c.name) + ".img");
        std::ofstream(path, std::ios::binary) << c.data;
        IntfHeader h = Record(path, 2, 2, c.bytes, 1);
        h.rescaleSlope = c.slope;
        h.rescaleIntercept = c.intercept;
        CImageIntf image;
        image.ICImageIntf(0, &h);
        // The second round repeats the load after the raw pixels were dropped. Reading the file
        // with the widened depth, or rescaling twice, would change the values here.
        for (int load = 0; load < 2; ++load) {
            EXPECT_EQ(IntfPixels(image), c.want);
            EXPECT_EQ(image.GetDepth(), c.bits);
            // Pixels stay unsigned as long as the depth is the stored one; widened pixels are
            // signed.
            EXPECT_EQ(image.IsUnsigned(), c.bits == c.bytes * 8);
            image.FreeBuffers(true);
        }
    }
}

// A JPEG stream of PIL's at `offset` of the data file, and PIL's decode of it.
struct PilJpeg {
    // data is the path of the file that holds the stream, decoded is the pixel bytes themselves.
    std::string data, decoded;
};

// Has Python write both files: the stream between a run of filler bytes and a short tail, so the
// decoder must start at the offset and stop at the end of the stream, and PIL's own decode of the
// same bytes.
PilJpeg MakeJpeg(const TempFolder &folder, const char *mode, int width, int height, int offset)
{
    const std::string script = folder.file("make.py");
    std::ofstream(script) << "import sys, io\nfrom PIL import Image\n"
                             "mode, w, h, off, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]\n"
                             "im = Image.new(mode, (w, h))\n"
                             "im.putdata([((x * 7 + y * 13) % 256) if mode == 'L' else ((x * 16) % 256, (y * 16) % 256, 128)"
                             " for y in range(h) for x in range(w)])\n"
                             "b = io.BytesIO(); im.save(b, 'JPEG', quality=90)\n"
                             "open(out + '.img', 'wb').write(b'Z' * off + b.getvalue() + b'TAIL')\n"
                             "open(out + '.raw', 'wb').write(Image.open(io.BytesIO(b.getvalue())).tobytes())\n";
    // Named after the mode, so a second picture of the same mode in one folder would overwrite the
    // first.
    const std::string out = folder.file(mode);
    const proc_testing::Ran made = proc_testing::RunCapture(
        {"/usr/bin/python3", script, mode, std::to_string(width), std::to_string(height), std::to_string(offset), out});
    // EXPECT and not ASSERT, since gtest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return {out + ".img", ReadText(out + ".raw")};
}

TEST(ImageIntf, JpegAtAnOffsetAsPilDecodesIt)
{
    TempFolder folder("intf_jpeg");
    PilJpeg grey = MakeJpeg(folder, "L", 16, 12, 333);
    IntfHeader h = Record(grey.data, 16, 12, 1, 1, 333);
    h.compressed = 1;
    h.compressionKind = 1;
    CImageIntf image;
    image.ICImageIntf(0, &h);
    std::vector<int> got = IntfPixels(image);
    for (int i = 0; i < 16 * 12; ++i) {
        // Row 10 of the 12 is compared with 0, the other rows with PIL's pixels. The cast keeps
        // values above 127 from turning negative where char is signed.
        const int want = i / 16 == 10 ? 0 : static_cast<std::uint8_t>(grey.decoded[static_cast<std::size_t>(i)]);
        ASSERT_EQ(got[static_cast<std::size_t>(i)], want) << i;
    }
    // A header of another matrix, or of two bytes per pixel for an 8-bit grey stream.
    IntfHeader wrong = h;
    // Half the stream's width. The image size is changed along with it, so the record agrees with
    // itself and the mismatch lies between record and stream.
    wrong.columns = 8;
    wrong.imageSize = 8 * 12;
    CImageIntf w;
    w.ICImageIntf(0, &wrong);
    EXPECT_EQ(Failure([&] { w.GetImage(0); }), "Interfile image dimensions do not match JPEG coding");
    IntfHeader deep = Record(grey.data, 16, 12, 2, 1, 333);
    deep.compressed = 1;
    deep.compressionKind = 1;
    CImageIntf d;
    d.ICImageIntf(0, &deep);
    EXPECT_EQ(Failure([&] { d.GetImage(0); }), "Interfile image dimensions do not match JPEG coding");
    // A stream that is not JPEG.
    IntfHeader garbage = h;
    // At offset 0 lie filler bytes and no JPEG marker; the decoder's refusal is reported with the
    // same text as a wrong size.
    garbage.dataOffset = 0;
    CImageIntf g;
    g.ICImageIntf(0, &garbage);
    EXPECT_EQ(Failure([&] { g.GetImage(0); }), "Interfile image dimensions do not match JPEG coding");
}

TEST(ImageIntf, ColourJpegNeedsTwoBytesPerPixel)
{
    TempFolder folder("intf_rgb");
    PilJpeg rgb = MakeJpeg(folder, "RGB", 8, 8, 0);
    IntfHeader one = Record(rgb.data, 8, 8, 1, 1);
    one.compressed = 1;
    one.compressionKind = 1;
    CImageIntf narrow;
    narrow.ICImageIntf(0, &one);
    // A colour stream is refused at one byte per pixel even though columns and rows agree.
    EXPECT_EQ(Failure([&] { narrow.GetImage(0); }), "Interfile image dimensions do not match JPEG coding");
    IntfHeader two = one;
    two.bytesPerPixel = 2;
    // Changed together with bytesPerPixel: 8 * 8 * 2 = 128 bytes.
    two.imageSize = 8 * 8 * 2;
    CImageIntf wide;
    wide.ICImageIntf(0, &two);
    std::vector<int> got = IntfPixels(wide);
    for (int i = 0; i < 64; ++i) {
        // PIL's decode has three bytes per pixel, red, green and blue in turn, so pixel i starts
        // at 3 * i.
        const auto *p = reinterpret_cast<const std::uint8_t *>(rgb.decoded.data()) + 3 * i;
        // Colour is reduced to one grey value per pixel with the library's own conversion. Row 6
        // of the 8 is compared with 0.
        const int want = i / 8 == 6 ? 0 : CImage::ColorToGrey(p[0], p[1], p[2]);
        ASSERT_EQ(got[static_cast<std::size_t>(i)], want) << i;
    }
}
TEST(ImageIntf, WaveletAtAnOffsetWithRescale)
{
    TempFolder folder("intf_wvlt");
    TestBitWriter stream = ConstantStream(20, 18, 5120);  // every sample 10
    // The 33 filler bytes match the offset given to the record below.
    WriteText(folder.file("w.img"), std::string(33, 'p') + std::string(stream.Bytes().begin(), stream.Bytes().end()));
    const std::string path = folder.file("w.img");
    IntfHeader h = Record(path, 20, 18, 2, 1, 33);
    h.compressed = 1;
    h.compressionKind = 2;
    CImageIntf plain;
    plain.ICImageIntf(0, &h);
    // The slope is still 0 here, so the decoded samples come through as they are.
    EXPECT_EQ(IntfPixels(plain), std::vector<int>(20 * 18, 10));
    h.rescaleSlope = 2;
    h.rescaleIntercept = -1;
    CImageIntf scaled;
    scaled.ICImageIntf(0, &h);
    // The rescale works on the decoded samples, not on the coded bytes: 10 * 2 - 1 = 19.
    EXPECT_EQ(IntfPixels(scaled), std::vector<int>(20 * 18, 19));
}
}  // namespace
