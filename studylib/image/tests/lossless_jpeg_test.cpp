// Lossless JPEG decoding: streams made by DCMTK's dcmcjpeg decode to the
// original pixels, pydicom's sample files as DCMTK decodes them, and
// hand-built streams show the results of broken ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "DicomFixtures.h"
#include "LosslessJpegDecoder.h"
#include "LosslessTestEncoder.h"

namespace fs = std::filesystem;

namespace {
const fs::path kFixtures = fs::path(FIXTURES_DIR) / "lossless";

// Lists the stems of the compressed fixtures, which become the test parameters. The orig_ files
// are left out because they hold the expected pixels.
std::vector<std::string> CodedFixtures()
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(kFixtures)) {
        std::string name = entry.path().stem().string();
        if (name.rfind("orig_", 0) != 0)
            names.push_back(name);
    }
    // Directory iteration has no defined order; sorting keeps the order of the tests stable.
    std::sort(names.begin(), names.end());
    return names;
}

// Decodes every frame of a file with DecompLosslessJPEG into one buffer.
Bytes DecodeAllFrames(const std::string &path, const DicomPicture &shape)
{
    std::vector<Bytes> frames = EncapsulatedFrames(path);
    EXPECT_EQ(static_cast<int>(frames.size()), shape.frames);
    // The buffer is sized by the frames found in the file, so a count that differs from the header
    // is reported above without an overrun. The 0xCD fill makes bytes the decoder skipped likely
    // to show up in the comparison.
    Bytes out(shape.FrameBytes() * frames.size(), 0xCD);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // Each frame gets its own slice, starting at f times the frame size, and the decoder is
        // told only the size of that slice.
        std::int16_t result = DecompLosslessJPEG(frames[f].data(), frames[f].size(), out.data() + f * shape.FrameBytes(),
                                                 shape.FrameBytes(), shape.bitsAllocated);
        EXPECT_EQ(result, 0) << path << " frame " << f;
    }
    return out;
}

// Test streams: one decode into a recording sink.
struct Recorded : LosslessJpegRowSink {
    // Rows are stored in the order in which they arrive; the row number passed by the decoder is
    // ignored, so a skipped or swapped row shows up as wrong content or a wrong count.
    std::vector<std::vector<std::uint16_t>> rows;
    void PutRow(int, const std::uint16_t *samples, int width, int components) override
    {
        // A row holds width times components interleaved samples. They are copied, so the tests
        // don't depend on how long the decoder keeps its row buffer.
        rows.emplace_back(samples, samples + static_cast<std::size_t>(width) * components);
    }
};

// Keeps the rows the sink received apart from the count the decoder reports, so that a test can
// check both.
struct Outcome {
    int result;
    std::vector<std::vector<std::uint16_t>> rows;
    int rowsPut;  // as the decoder reports them
};

// Uses a new decoder and sink for each stream, so no tables or rows carry over from one case to
// the next.
Outcome DecodeStream(const Bytes &stream)
{
    LosslessJpegDecoder decoder;
    LosslessJpegByteSource source(stream.data(), stream.size());
    Recorded sink;
    int result = decoder.Decode(source, sink);
    return {result, sink.rows, decoder.RowsPut()};
}

// Builds interleaved samples that vary with column, row and component, so a mixed-up position is
// likely to change a value. The mask keeps them within the precision: at 8 bits, x = 3, y = 2, c =
// 1 gives (111 + 22 + 5) ^ 6 = 138 ^ 6 = 140.
LosslessTestStream Ramp(int width, int height, int precision, int components = 1)
{
    LosslessTestStream s;
    s.width = width;
    s.height = height;
    s.precision = precision;
    s.components = components;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                s.samples.push_back(static_cast<std::uint16_t>(((x * 37 + y * 11 + c * 5) ^ (x * y)) &
                                                               ((1 << precision) - 1)));
    return s;
}

// Cuts out one row in the layout that PutRow receives. For 11 columns and 3 components, row 2
// starts at sample 66 and has 33 samples. The row must exist, as there is no range check.
std::vector<std::uint16_t> Row(const LosslessTestStream &s, int y)
{
    auto first = s.samples.begin() + static_cast<long>(y) * s.width * s.components;
    return std::vector<std::uint16_t>(first, first + s.width * s.components);
}
}  // namespace

class DcmcjpegFixture : public ::testing::TestWithParam<std::string> {};

// Every lossless mode of dcmcjpeg (first-order and predictors 1 to 7, one
// fragment per frame and 1 KB fragments with and without an offset table),
// 8- to 16-bit, signed, wider than 512 columns and RGB.
TEST_P(DcmcjpegFixture, DecodesToTheOriginalPixels)
{
    const std::string name = GetParam();
    const std::string path = (kFixtures / (name + ".dcm")).string();
    // The part before the first underscore names the source picture, so u16_sv7 is compared with
    // orig_u16.dcm. A new fixture has to follow this pattern.
    const std::string original = (kFixtures / ("orig_" + name.substr(0, name.find('_')) + ".dcm")).string();
    DicomPicture expected = NativePicture(original);
    Bytes decoded = DecodeAllFrames(path, expected);
    // The loop visits even positions only, because NativePicture stores 16-bit samples low byte
    // first and the three lost bits are all in the low byte: 0x5F becomes 0x58. It therefore suits
    // 16-bit fixtures only.
    if (name.find("_pt3") != std::string::npos) {
        // The point transform drops the 3 low bits; DCMTK agrees.
        for (std::size_t i = 0; i < expected.pixels.size(); i += 2)
            expected.pixels[i] &= 0xF8;
        EXPECT_EQ(decoded, DcmtkDecodedPicture(path).pixels);
    }
    EXPECT_EQ(decoded, expected.pixels);
}

// The file stem becomes part of the test name, and GoogleTest accepts only letters, digits and
// underscores there. Fixture file names are bound by the same rule.
INSTANTIATE_TEST_SUITE_P(Lossless, DcmcjpegFixture, ::testing::ValuesIn(CodedFixtures()),
                         [](const auto &info) { return info.param; });

// pydicom's lossless sample (RGB, made by another encoder) decodes as DCMTK decodes it.
TEST(LosslessJpeg, PydicomSamplesDecodeAsDcmtkDoes)
{
    int checked = 0;
    for (const char *file : {"SC_rgb_jpeg_gdcm.dcm"}) {
        fs::path path = kPydicomFiles / file;
        if (!fs::exists(path))
            continue;
        // The reference gives both the frame size for our decoder and the expected pixels.
        DicomPicture reference = DcmtkDecodedPicture(path.string());
        EXPECT_EQ(DecodeAllFrames(path.string(), reference), reference.pixels) << file;
        ++checked;
    }
    // Reports a skip when no sample was found, so that a run that compared nothing doesn't count
    // as a pass.
    if (checked == 0)
        GTEST_SKIP() << "python3-pydicom's test files are not installed";
}

TEST(LosslessJpeg, FrameFieldsComeFromTheStream)
{
    Bytes stream = EncapsulatedFrames((kFixtures / "rgb8_sv4.dcm").string())[0];
    LosslessJpegDecoder decoder;
    LosslessJpegByteSource source(stream.data(), stream.size());
    Recorded sink;
    // The getters below are read after a successful decode, and the numbers they must return are
    // those of this 19 x 13 RGB fixture.
    ASSERT_EQ(decoder.Decode(source, sink), 0);
    EXPECT_EQ(decoder.Width(), 19);
    EXPECT_EQ(decoder.Height(), 13);
    EXPECT_EQ(decoder.Components(), 3);
    EXPECT_EQ(decoder.Precision(), 8);
    EXPECT_EQ(decoder.RowsPut(), 13);
}

// The first sample of a picture predicts 2^(P - Pt - 1).
TEST(LosslessJpeg, FirstSampleIsHalfRangePlusItsDifference)
{
    LosslessTestStream s;
    s.width = 3;
    s.height = 1;
    // For 8-bit samples without a point transform the first prediction is 128, so 200 is coded as
    // the difference 72. The rest of a first row is predicted from the left: 10 is coded as -190
    // and 255 as 245.
    s.samples = {200, 10, 255};
    Outcome out = DecodeStream(s.Encode());
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.rows[0], (std::vector<std::uint16_t>{200, 10, 255}));
}

TEST(LosslessJpeg, PointTransformShiftsTheOutput)
{
    LosslessTestStream s = Ramp(9, 6, 12);
    s.pointTransform = 2;
    s.predictor = 6;
    // The stream carries samples that are already shifted down, and the decoder shifts them back
    // up. An original 1001 is coded as 250 and comes out as 1000, which is what the loop below
    // expects.
    for (auto &v : s.samples)
        v >>= 2;
    Outcome out = DecodeStream(s.Encode());
    ASSERT_EQ(out.result, 0);
    ASSERT_EQ(out.rows.size(), 6u);
    for (int y = 0; y < 6; ++y) {
        std::vector<std::uint16_t> shifted = Row(s, y);
        for (auto &v : shifted)
            v = static_cast<std::uint16_t>(v << 2);
        EXPECT_EQ(out.rows[y], shifted) << "row " << y;
    }
}

// A difference of category 16 is 32768 and carries no further bits.
TEST(LosslessJpeg, CategorySixteenIsHalfTheRange)
{
    LosslessTestStream s;
    s.precision = 16;
    s.width = 4;
    s.height = 2;
    // Differences are taken modulo 65536. In the first row 0 against the initial 32768, 32768
    // against 0 and 0 against 32768 all give category 16, while 65535 against 0 wraps to -1.
    s.samples = {0, 32768, 0, 65535, 1, 32769, 32769, 1};  // 0 - 32768 and 32768 - 0: category 16
    Outcome out = DecodeStream(s.Encode());
    ASSERT_EQ(out.result, 0);
    EXPECT_EQ(out.rows[0], Row(s, 0));
    EXPECT_EQ(out.rows[1], Row(s, 1));
}

TEST(LosslessJpeg, RestartsOfOneRowDecode)
{
    for (int components : {1, 3}) {
        LosslessTestStream s = Ramp(7, 19, 10, components);  // 18 restarts: RST0..7 wrap twice
        s.restartRows = 1;
        // Predictor 7 averages the left sample and the one above, but a restart resets prediction,
        // so each one-row interval is predicted from the left alone. A decoder that still used the
        // row above would fail here.
        s.predictor = 7;
        Outcome out = DecodeStream(s.Encode());
        ASSERT_EQ(out.result, 0);
        ASSERT_EQ(out.rows.size(), 19u);
        for (int y = 0; y < 19; ++y)
            EXPECT_EQ(out.rows[y], Row(s, y)) << "row " << y;
    }
}

// A broken stream reports its failure; rows before the fault are kept.
TEST(LosslessJpeg, BrokenStreamsFail)
{
    // Each case builds its stream when the loop calls make, and gives the expected result code and
    // the number of rows that must reach the sink before the fault.
    struct Case {
        const char *what;
        std::function<Bytes()> make;
        int result;
        std::size_t rows;
    };
    // Eight rows with a restart after every two, so the markers follow rows 2, 4 and 6. Encode has
    // to run before restartAt is read, because the positions belong to the encoded stream.
    auto restarted = [] {
        LosslessTestStream s = Ramp(5, 8, 8);
        s.restartRows = 2;
        return s;
    };
    const Case cases[] = {
        {"empty", [] { return Bytes{}; }, LosslessJpegDecoder::kEmptyStream, 0},
        {"no SOI", [] { Bytes b = Ramp(4, 4, 8).Encode(); b[1] = 0xD9; return b; }, LosslessJpegDecoder::kBadStream, 0},
        {"DQT segment", [] { auto s = Ramp(4, 4, 8); s.withQuantTable = true; return s.Encode(); },
         LosslessJpegDecoder::kBadStream, 0},
        {"2 x 1 sampling", [] { auto s = Ramp(4, 4, 8); s.sampling = 0x21; return s.Encode(); },
         LosslessJpegDecoder::kBadFrameHeader, 0},
        {"precision 1", [] { auto s = Ramp(4, 4, 1); return s.Encode(); }, LosslessJpegDecoder::kBadFrameHeader, 0},
        {"precision 17", [] { auto s = Ramp(4, 4, 16); s.precision = 17; return s.Encode(); },
         LosslessJpegDecoder::kBadFrameHeader, 0},
        {"zero width", [] { auto s = Ramp(4, 4, 8); s.width = 0; s.samples.clear(); return s.Encode(); },
         LosslessJpegDecoder::kBadFrameHeader, 0},
        {"no Huffman table", [] { auto s = Ramp(4, 4, 8); s.withTable = false; return s.Encode(); },
         LosslessJpegDecoder::kMissingHuffmanTable, 0},
        {"frame length off", [] { Bytes b = Ramp(4, 4, 8).Encode(); b[FindBytes(b, {0xFF, 0xC3}) + 3] += 1; return b; },
         LosslessJpegDecoder::kBadStream, 0},
        {"DCT frame", [] { Bytes b = Ramp(4, 4, 8).Encode(); b[FindBytes(b, {0xFF, 0xC3}) + 1] = 0xC1; return b; },
         LosslessJpegDecoder::kBadFrameHeader, 0},
        {"five scan components", [] {
             Bytes b = Ramp(4, 4, 8).Encode();
             // Four bytes past the start of the marker, after the two marker bytes and the two
             // length bytes, stands the number of components in the scan.
             b[FindBytes(b, {0xFF, 0xDA}) + 4] = 5;
             return b;
         }, LosslessJpegDecoder::kTooManyScanComponents, 0},
        {"unknown scan component", [] {
             Bytes b = Ramp(4, 4, 8).Encode();
             // The byte after the component count is the first component selector; 9 matches no
             // component of the frame.
             b[FindBytes(b, {0xFF, 0xDA}) + 5] = 9;
             return b;
         }, LosslessJpegDecoder::kNoScanHeader, 0},
        {"missing RST", [&] {
             auto s = restarted();
             Bytes b = s.Encode();
             // Removes the two bytes of the second marker, which follows the fourth row, so the
             // first four rows still arrive.
             b.erase(b.begin() + static_cast<long>(s.restartAt[1]), b.begin() + static_cast<long>(s.restartAt[1]) + 2);
             return b;
         }, LosslessJpegDecoder::kBadStream, 4},
        {"RST out of order", [&] {
             auto s = restarted();
             Bytes b = s.Encode();
             // The first marker must be RST0 (0xD0). With RST1 in its place decoding stops after
             // the two rows before it.
             b[s.restartAt[0] + 1] = 0xD1;
             return b;
         }, LosslessJpegDecoder::kBadStream, 2},
        {"restart every 1.5 rows", [] {
             Bytes b = Ramp(4, 4, 8).Encode();
             // A restart interval counts MCUs, here one per pixel, so 6 on a picture 4 samples
             // wide ends in the middle of a row. The segment is inserted right after the two SOI
             // bytes.
             Bytes dri{0xFF, 0xDD, 0, 4, 0, 6};
             b.insert(b.begin() + 2, dri.begin(), dri.end());
             return b;
         }, LosslessJpegDecoder::kUnsupportedRestart, 0},
        {"truncated after 3 rows", [] {
             auto s = Ramp(20, 10, 8);
             Bytes b = s.Encode();
             // Each row is 20 samples of 5 + up to 8 bits; keep the header and
             // a bit more than three rows.
             std::size_t sos = FindBytes(b, {0xFF, 0xDA}) + 10;
             // For one component the scan header takes 10 bytes, so sos is the first byte of coded
             // data. Three rows need at most 3 * 20 * 13 = 780 bits; the integer division gives 97
             // bytes, and the extra one covers the remaining 4 bits.
             b.resize(sos + 3 * 20 * 13 / 8 + 1);
             return b;
         }, LosslessJpegDecoder::kCorruptData, 3},
        {"code longer than 16 bits", [] {
             Bytes b = Ramp(4, 4, 8).Encode();
             // Only code "0" (length 1) and "10" (length 2) exist; "11..." is no code.
             std::size_t dht = FindBytes(b, {0xFF, 0xC4});
             // The segment length is 21: two bytes for itself, 17 for the table number and the
             // sixteen code counts, and two for the values. The counts give one code of length 1
             // and one of length 2.
             Bytes table{0xFF, 0xC4, 0, 2 + 17 + 2, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
             b.erase(b.begin() + static_cast<long>(dht), b.begin() + static_cast<long>(dht) + 36);
             b.insert(b.begin() + static_cast<long>(dht), table.begin(), table.end());
             // The search is repeated after the table was replaced, because a table of another
             // size moves the scan header.
             std::size_t sos = FindBytes(b, {0xFF, 0xDA}) + 10;
             b[sos] = 0xFF;
             // Together with the 0xFF just written, the data now start with FF 00 FF 00. The zeros
             // are stuffing that keeps each 0xFF from being read as a marker, so the decoder sees
             // sixteen one bits, which match no code.
             b.insert(b.begin() + static_cast<long>(sos) + 1, {0x00, 0xFF, 0x00});
             return b;
         }, LosslessJpegDecoder::kCorruptData, 0},
    };
    for (const Case &c : cases) {
        Outcome out = DecodeStream(c.make());
        EXPECT_EQ(out.result, c.result) << c.what;
        EXPECT_EQ(out.rows.size(), c.rows) << c.what;
    }
    // Rows before a bad restart are the right ones.
    auto s = restarted();
    Bytes b = s.Encode();
    // The second marker should be RST1; 0xD3 is RST3. The count is asserted before the rows are
    // indexed.
    b[s.restartAt[1] + 1] = 0xD3;
    Outcome out = DecodeStream(b);
    ASSERT_EQ(out.rows.size(), 4u);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(out.rows[y], Row(s, y));
}

// The frame routine: every row written at the image depth, nothing past the
// buffer, and any failure of the decoder is a failure.
TEST(DecompLosslessJPEG, WritesWholeRowsAtTheDepthAndNothingPastTheBuffer)
{
    LosslessTestStream s = Ramp(600, 3, 16);
    s.predictor = 5;
    Bytes stream = s.Encode();

    // Eight extra words follow the 1800 samples of the frame. The decoder is told only 3600 bytes,
    // so the first extra word must keep its value.
    std::vector<std::uint16_t> frame(600 * 3 + 8, 0xABCD);
    ASSERT_EQ(DecompLosslessJPEG(stream.data(), stream.size(), frame.data(), 600 * 3 * 2, 16), 0);
    EXPECT_TRUE(std::equal(s.samples.begin(), s.samples.end(), frame.begin()));
    EXPECT_EQ(frame[600 * 3], 0xABCD);

    // A buffer shorter than the frame: filled, not overrun.
    std::vector<std::uint16_t> shorter(1000 + 8, 0xABCD);
    // 1000 samples hold the first row and 400 samples of the second. The call still returns 0, so
    // the result doesn't tell a caller that the frame was cut.
    ASSERT_EQ(DecompLosslessJPEG(stream.data(), stream.size(), shorter.data(), 1000 * 2, 16), 0);
    EXPECT_TRUE(std::equal(shorter.begin(), shorter.begin() + 1000, s.samples.begin()));
    EXPECT_EQ(shorter[1000], 0xABCD);

    // 8-bit depth: one byte per sample.
    LosslessTestStream small = Ramp(13, 5, 8, 3);
    Bytes coded = small.Encode();
    // The 195 interleaved samples take 195 bytes, and the last byte is a guard.
    Bytes bytes(13 * 5 * 3 + 1, 0x77);
    ASSERT_EQ(DecompLosslessJPEG(coded.data(), coded.size(), bytes.data(), 13 * 5 * 3, 8), 0);
    for (std::size_t i = 0; i < small.samples.size(); ++i)
        ASSERT_EQ(bytes[i], small.samples[i]) << i;
    EXPECT_EQ(bytes.back(), 0x77);

    // Failures: a missing table, a truncated stream, a depth it cannot write.
    auto noTable = Ramp(4, 4, 8);
    noTable.withTable = false;
    Bytes broken = noTable.Encode();
    EXPECT_NE(DecompLosslessJPEG(broken.data(), broken.size(), bytes.data(), bytes.size(), 8), 0);
    // Half of the stream that decoded above, so only the missing data can cause the failure.
    EXPECT_NE(DecompLosslessJPEG(coded.data(), coded.size() / 2, bytes.data(), bytes.size(), 8), 0);
    EXPECT_NE(DecompLosslessJPEG(coded.data(), coded.size(), bytes.data(), bytes.size(), 32), 0);
    // 12-bit samples are not cut to bytes for an 8-bit image.
    Bytes twelve = Ramp(13, 5, 12).Encode();
    EXPECT_EQ(DecompLosslessJPEG(twelve.data(), twelve.size(), bytes.data(), bytes.size(), 8),
              LosslessJpegDecoder::kUnsupportedDepth);
    // The failing calls were given all 196 bytes, guard included, so this shows that none of them
    // wrote beyond the 195 bytes of the picture.
    EXPECT_EQ(bytes.back(), 0x77);
    EXPECT_NE(DecompLosslessJPEG(nullptr, 0, bytes.data(), bytes.size(), 8), 0);
}

// Damaged streams (bytes changed, cut short) never write outside the frame.
TEST(DecompLosslessJPEG, DamagedStreamsStayInsideTheFrame)
{
    // A fixed seed repeats the same damage in every run, so the name and round in a failure
    // message are enough to reproduce it.
    std::mt19937 random(1234);
    for (const char *name : {"u16_sv7", "rgb8_sv1", "u12_pt3"}) {
        const std::string path = (kFixtures / (std::string(name) + ".dcm")).string();
        const Bytes good = EncapsulatedFrames(path)[0];
        const DicomPicture shape = NativePicture((kFixtures / ("orig_" + std::string(name).substr(0, std::string(name).find('_')) + ".dcm")).string());
        for (int round = 0; round < 1500; ++round) {
            Bytes damaged = good;
            const int changes = 1 + static_cast<int>(random() % 4);
            for (int c = 0; c < changes; ++c)
                damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
            // Every third round also cuts the stream to a random length, which can be 0.
            if (round % 3 == 0)
                damaged.resize(random() % damaged.size());
            // The 32 bytes after the frame are the guard. The result code is not checked, as some
            // damage leaves a stream that still decodes.
            Bytes out(shape.FrameBytes() + 32, 0xC3);
            DecompLosslessJPEG(damaged.data(), damaged.size(), out.data(), shape.FrameBytes(), shape.bitsAllocated);
            ASSERT_EQ(Bytes(out.end() - 32, out.end()), Bytes(32, 0xC3)) << name << " round " << round;
        }
    }
}

// Components in separate scans, or in an order other than the frame's, come
// out interleaved in frame order; a component left out or repeated fails.
TEST(LosslessJpeg, ComponentsInSeparateScans)
{
    struct Case {
        // Each inner list is one scan and names the frame's components by index, in the order in
        // which the scan codes them.
        std::vector<std::vector<int>> scans;
        int restartRows;
        int result;
    };
    const Case cases[] = {
        {{{0}, {1}, {2}}, 0, LosslessJpegDecoder::kDecoded},
        {{{2}, {0, 1}}, 2, LosslessJpegDecoder::kDecoded},
        {{{2, 0, 1}}, 0, LosslessJpegDecoder::kDecoded},
        {{{0}, {1}}, 0, LosslessJpegDecoder::kPartialScan},
        {{{0}, {1}, {1}}, 0, LosslessJpegDecoder::kPartialScan},
    };
    for (const Case &c : cases) {
        LosslessTestStream s = Ramp(11, 7, 12, 3);
        s.predictor = 4;
        s.scans = c.scans;
        s.restartRows = c.restartRows;
        Outcome out = DecodeStream(s.Encode());
        ASSERT_EQ(out.result, c.result) << ::testing::PrintToString(c.scans);
        if (c.result != 0) {
            // When the components are spread over several scans, no row is complete until the last
            // one has come, so a failure must leave the sink empty.
            EXPECT_TRUE(out.rows.empty());
            // Rows gathered from the scans before the failure never reached the caller.
            EXPECT_EQ(out.rowsPut, 0) << ::testing::PrintToString(c.scans);
            continue;
        }
        ASSERT_EQ(out.rows.size(), 7u);
        for (int y = 0; y < 7; ++y)
            EXPECT_EQ(out.rows[y], Row(s, y)) << "row " << y;
    }
}
