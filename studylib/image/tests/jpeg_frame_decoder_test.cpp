// Baseline and extended JPEG frames through the codec table: the same pixels
// as the readers' JPEG routine gives the same stream in its file and as
// DCMTK's decoders give (the last two rows of an 8-bit frame cleared, as the
// DICOM reader has always shown them); streams the JPEG libraries refuse are
// refused with a reason, nothing written past the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "DicomFixtures.h"
#include "FrameDecoder.h"
#include "GetJPEGImage.h"

// A namespace of its own: the image tests are compiled in batches.
namespace jpeg_frame_decoder_test {
namespace fs = std::filesystem;

const fs::path kFixtures = FIXTURES_DIR;

struct Frame {
    FrameLayout layout;
    Bytes coded;
};

// The first frame of a fixture, with the layout its data set gives.
Frame FirstFrame(const fs::path &path, SampleColours colours = SampleColours::kUnknown)
{
    const DicomPicture picture = DcmtkDecodedPicture(path.string());
    Frame frame;
    frame.layout.columns = picture.columns;
    frame.layout.rows = picture.rows;
    frame.layout.samples = picture.samples;
    frame.layout.bitsAllocated = picture.bitsAllocated;
    frame.layout.colours = colours;
    frame.coded = EncapsulatedFrames(path.string()).at(0);
    return frame;
}

// The frame decoded by the codec table's decoder into exactly the frame's
// bytes (the sanitizer build sees a write past them); the reason.
std::string Decode(const Frame &frame, Bytes &out)
{
    out.assign(frame.layout.FrameBytes(), 0xEE);
    const std::unique_ptr<FrameDecoder> decoder = MakeFrameDecoder(kCodingJPEG);
    EXPECT_NE(decoder, nullptr);
    return decoder ? decoder->Decode(frame.coded.data(), frame.coded.size(), frame.layout, out.data()) : "none";
}

// As the DICOM reader shows an 8-bit JPEG frame: its last two rows cleared.
void ClearLastTwoRows(Bytes &pixels, const FrameLayout &layout)
{
    if (layout.bitsAllocated != 8)
        return;
    const std::size_t row = static_cast<std::size_t>(layout.columns) * layout.samples;
    std::fill(pixels.end() - static_cast<long>(2 * row), pixels.end(), 0);
}

// The readers' JPEG routine on the stream where it lies in its file.
Bytes DecodedFromFile(const fs::path &path, const Frame &frame, JpegColours colours)
{
    const Bytes file = ReadFileBytes(path.string());
    const std::size_t offset = FindBytes(file, Bytes(frame.coded.begin(), frame.coded.begin() + 64));
    Bytes out(frame.layout.FrameBytes(), 0xEE);
    std::FILE *stream = std::fopen(path.c_str(), "rb");
    const int result = GetJPEGImage(stream, static_cast<long>(offset), out.data(), static_cast<long>(out.size()),
                                    frame.layout.bitsAllocated, path.c_str(), colours);
    std::fclose(stream);
    EXPECT_EQ(result, 0);
    ClearLastTwoRows(out, frame.layout);
    return out;
}

TEST(JpegFrameDecoder, SamePixelsAsTheFileRoutineAndDcmtk)
{
    const struct {
        const char *file;
        SampleColours colours;  // as the data set's Photometric Interpretation says
        JpegColours fileColours;
    } cases[] = {
        {"jpeg/grey8_eb.dcm", SampleColours::kUnknown, kJpegColoursUnknown},         // baseline, 8 bits
        {"jpeg/rgb8_eb.dcm", SampleColours::kYCbCr, kJpegColoursYCbCr},              // baseline colour
        {"jpeg/grey12_ee.dcm", SampleColours::kUnknown, kJpegColoursUnknown},        // extended, 12 of 16 bits
        {"jpeg_colours/rgb_silent.dcm", SampleColours::kRGB, kJpegColoursRGB},       // silent: the data set's RGB
        {"jpeg_colours/ybr_silent.dcm", SampleColours::kYCbCr, kJpegColoursYCbCr},   // silent: the data set's YCbCr
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = kFixtures / c.file;
        const Frame frame = FirstFrame(path, c.colours);
        Bytes out;
        ASSERT_EQ(Decode(frame, out), "");
        EXPECT_TRUE(out == DecodedFromFile(path, frame, c.fileColours));
        DicomPicture reference = DcmtkDecodedPicture(path.string());
        ClearLastTwoRows(reference.pixels, frame.layout);
        ASSERT_EQ(out.size(), reference.FrameBytes());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.pixels.begin()));
    }
}

TEST(JpegFrameDecoder, RefusedWithTheReason)
{
    const Frame grey8 = FirstFrame(kFixtures / "jpeg/grey8_eb.dcm");
    const Frame grey12 = FirstFrame(kFixtures / "jpeg/grey12_ee.dcm");
    const auto changed = [](Frame frame, auto change) {
        change(frame);
        return frame;
    };
    const auto cut = [](Frame &f) { f.coded.resize(f.coded.size() / 2); };
    const struct {
        const char *what;
        Frame frame;
        const char *reason;  // a part of it
    } cases[] = {
        {"8 bits cut short", changed(grey8, cut), "Corrupt JPEG data"},
        {"12 bits cut short", changed(grey12, cut), "the stream ends before its last row"},
        {"a marker inside the scan", changed(grey8, [](Frame &f) {
             f.coded[f.coded.size() / 2] = 0xFF;
             f.coded[f.coded.size() / 2 + 1] = 0xC8;
         }), "Corrupt JPEG data"},
        {"a 12-bit stream in 8 bits allocated", changed(grey12, [](Frame &f) { f.layout.bitsAllocated = 8; }),
         "precision 12"},
        {"an 8-bit stream in 16 bits allocated", changed(grey8, [](Frame &f) { f.layout.bitsAllocated = 16; }),
         "precision 8"},
        {"8 bits larger than the frame", changed(grey8, [](Frame &f) { --f.layout.rows; }),
         "the picture (70x45, 1 components) is larger than the frame"},
        {"12 bits larger than the frame", changed(grey12, [](Frame &f) { --f.layout.columns; }),
         "larger than the frame"},
        {"no JPEG", changed(grey8, [](Frame &f) { std::fill(f.coded.begin(), f.coded.end(), 0); }), "Not a JPEG file"},
        {"empty", changed(grey8, [](Frame &f) { f.coded.clear(); }), "empty"},
    };
    for (const auto &c : cases) {
        Bytes out;
        const std::string reason = Decode(c.frame, out);
        EXPECT_FALSE(reason.empty()) << c.what;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    }
    EXPECT_FALSE(MakeFrameDecoder(kCodingJPEG)->TakesBitsAllocated(32));
}
}  // namespace jpeg_frame_decoder_test
