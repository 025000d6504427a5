// The picture readers' rules that files made by other tools seldom reach:
// PackBits control bytes, the grey rules of GIF and PICT colour tables, AVI
// row order and 16-bit layouts, the JPEG output area, AVI frame numbers and
// AVI frames read again after a filter change.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <vector>

#include "BrondiFailure.h"
#include "DicomStdy.h"
#include "GifDecoder.h"
#include "ImageAd.h"
#include "ImageAVI.h"
#include "ImageJPEG.h"
#include "ImagePict.h"
#include "ImageTiff.h"
#include "PtStdyAVI.h"
#include "RunCapture.h"
#include "TiffStdy.h"
#include "TempFolder.h"
#include "TextFiles.h"
#include "avifile.h"

namespace {

TEST(PackBits, ControlBytesRepeatCopyAndSkip)
{
    struct Case {
        std::vector<std::uint8_t> in;
        int room;
        std::vector<std::uint8_t> out;
    } cases[] = {
        {{0xFD, 0x55}, 8, {0x55, 0x55, 0x55, 0x55}},         // -3: 1 - n = four times
        {{0x80, 0xFF, 0x07}, 8, {0x07, 0x07}},               // -128 produces nothing
        {{0x02, 1, 2, 3, 0xFF, 9}, 8, {1, 2, 3, 9, 9}},      // copy, then repeat twice
        {{0x81, 0x44}, 5, {0x44, 0x44, 0x44, 0x44, 0x44}},  // a run longer than the room stops there
        {{0x05, 1, 2}, 8, {1, 2}},                           // a copy cut short by the input
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> out(static_cast<size_t>(c.room) + 4, 0xEE);
        const int made = CImageTiff::UnPackBits(c.in.data(), out.data(), static_cast<int>(c.in.size()), c.room);
        ASSERT_EQ(made, static_cast<int>(c.out.size()));
        EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + made), c.out);
        EXPECT_EQ(out[static_cast<size_t>(c.room)], 0xEE);  // nothing beyond the room
    }
}

TEST(GreyRules, GifAndPictColourTables)
{
    EXPECT_EQ(GifGrey(255, 255, 255), 255);
    EXPECT_EQ(GifGrey(255, 0, 0), 147);
    EXPECT_EQ(CImagePict::GreyOfColour(65535, 65535, 65535), 254);  // 254.999 truncated
    EXPECT_EQ(CImagePict::GreyOfColour(65535, 0, 0), 147);
    EXPECT_EQ(CImagePict::GreyOfColour(0, 0, 0), 0);
    EXPECT_EQ(CImage::ColorToGrey(255, 0, 0), 442);
}

TEST(GifHeader, ShortOrForeignFilesAreRefused)
{
    GifPicture picture;
    const std::uint8_t four[] = {'G', 'I', 'F', '8'};
    EXPECT_FALSE(ReadGifHeader(four, sizeof four, picture));
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(ReadGifHeader(png, sizeof png, picture));
}

// Rows of a 2 x 2 frame, stored first to last, and the image's RGB rows.
std::vector<std::uint8_t> AviRgb(const std::vector<std::uint8_t> &stored, int height, int bits,
                                 std::uint32_t compression = 0, const std::uint32_t *masks = nullptr)
{
    CImageAVI image;
    image.ICImageAVI(0, nullptr, stored.data(), 2, height, bits, compression, masks);
    return std::vector<std::uint8_t>(image.m_RGBBuf, image.m_RGBBuf + 12);
}

TEST(AviFrames, RowOrderAndSixteenBitLayouts)
{
    // 24 bits, bottom-up: stored row B0 is the bottom one.
    const std::vector<std::uint8_t> b24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(AviRgb(b24, 2, 24), (std::vector<std::uint8_t>{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(AviRgb(b24, -2, 24), (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
    // 0x7FFF is white in 5-5-5; with 5-6-5 bit fields 0xFFFF is.
    const std::vector<std::uint8_t> w555 = {0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00};
    EXPECT_EQ(AviRgb(w555, -2, 16),
              (std::vector<std::uint8_t>{248, 248, 248, 248, 0, 0, 0, 248, 0, 0, 0, 248}));
    EXPECT_EQ(AviRgb(w555, 2, 16),
              (std::vector<std::uint8_t>{0, 248, 0, 0, 0, 248, 248, 248, 248, 248, 0, 0}));
    const std::uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
    const std::vector<std::uint8_t> w565 = {0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00};
    EXPECT_EQ(AviRgb(w565, -2, 16, 3, masks),
              (std::vector<std::uint8_t>{248, 252, 248, 248, 0, 0, 0, 252, 0, 0, 0, 248}));
    EXPECT_EQ(Failure([] { AviRgb(std::vector<std::uint8_t>(16), 2, 32); }), "Unsupported pixel depth");
}

TEST(JpegReader, OutputAreaMustHoldThePicture)
{
    TempFolder folder("jpegarea");
    const std::string jpg = folder.file("grey.jpg");
    const proc_testing::Ran made = proc_testing::RunCapture({"convert", "-size", "100x50", "gradient:", "-colorspace", "Gray", jpg});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    CImageJPEG image;
    image.ICImageJPEG(0, jpg.c_str(), nullptr, 100, 50, 8);
    JpegHeaderInfo header;
    ASSERT_EQ(image.Getcinfo(&header), 0);
    EXPECT_EQ(header.width, 100);
    EXPECT_EQ(header.height, 50);
    EXPECT_EQ(image.GetFrameSize(), 5000);
    std::vector<std::uint8_t> pixels(5000);
    image.GetRawImage(0, pixels.data());
    image.m_FrameSize = 4999;
    EXPECT_EQ(Failure([&] { image.GetRawImage(0, pixels.data()); }), "JPEG decompression error.");
    EXPECT_EQ(Failure([] { CImageJPEG other; other.ICImageJPEG(1, "x.jpg", nullptr, 1, 1, 8); }),
              "Asked to create an image object for non existant image");
}

// A movie of frames 4 x 2 pixels (rows need no padding), 24 bits, written by the platform's writer.
void WriteMovie(const std::string &path, int frames)
{
    avi::PAVIFILE file = nullptr;
    ASSERT_EQ(avi::AVIFileOpen(&file, path.c_str(), avi::OF_WRITE | avi::OF_CREATE), avi::AVIERR_OK);
    avi::AVISTREAMINFO info{};
    info.fccType = avi::streamtypeVIDEO;
    info.dwScale = 1;
    info.dwRate = 10;
    info.rcFrame = {0, 0, 4, 2};
    avi::PAVISTREAM stream = nullptr;
    ASSERT_EQ(avi::AVIFileCreateStream(file, &stream, &info), avi::AVIERR_OK);
    avi::BITMAPINFOHEADER format{40, 4, 2, 1, 24, 0, 24, 0, 0, 0, 0};
    ASSERT_EQ(avi::AVIStreamSetFormat(stream, 0, &format, sizeof format), avi::AVIERR_OK);
    for (int i = 0; i < frames; ++i) {
        std::vector<std::uint8_t> frame(24, static_cast<std::uint8_t>(10 * i));
        ASSERT_EQ(avi::AVIStreamWrite(stream, i, 1, frame.data(), 24, avi::AVIIF_KEYFRAME), avi::AVIERR_OK);
    }
    avi::AVIStreamRelease(stream);
    avi::AVIFileRelease(file);
}

TEST(AviStudy, FramesAndTheEndOfTheStream)
{
    TempFolder folder("avistudy");
    const std::string path = folder.file("movie.avi");
    WriteMovie(path, 10);
    CPtStdyAVI study;
    ASSERT_EQ(study.OpenStdyFile(path.c_str()), 0);
    StudyInfo info{};
    study.GetStdyInfo(&info);
    EXPECT_EQ(info.numImages, 10);
    EXPECT_EQ(info.bitsPerPixel, 24);
    EXPECT_STREQ(info.patientId, "4x2 24 bits");
    EXPECT_EQ(study.GetPhotometric(), 2);
    CImage *image = nullptr;
    ASSERT_EQ(study.InitImage(9, &image), 0);
    ASSERT_NE(image, nullptr);
    const auto *grey = static_cast<const std::uint16_t *>(image->GetImage(0));
    EXPECT_EQ(grey[0], 270);  // r = g = b = 90
    delete image;
    image = nullptr;
    EXPECT_EQ(study.InitImage(10, &image), 1);  // the end of the stream: no image
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(Failure([&] { study.InitImage(11, &image); }), "Invalid image requested.");
}

// An index that lists an empty frame (a dropped frame): the study counts the
// frames that read and keeps that count.
TEST(AviStudy, ImageCountIsTheFramesThatRead)
{
    TempFolder folder("avicount");
    const std::string path = folder.file("movie.avi");
    WriteMovie(path, 3);
    std::string bytes = ReadText(path);
    const size_t idx1 = bytes.find("idx1");
    ASSERT_NE(idx1, std::string::npos);
    ASSERT_GE(bytes.size(), idx1 + 8 + 48);
    bytes.replace(idx1 + 8 + 32 + 12, 4, std::string(4, '\0'));  // the last entry's size
    WriteText(path, bytes);
    CPtStdyAVI study;
    ASSERT_EQ(study.OpenStdyFile(path.c_str()), 0);
    StudyInfo info{};
    study.GetStdyInfo(&info);
    EXPECT_EQ(info.numImages, 3);
    EXPECT_EQ(study.GetNumImages(), 2);
    study.GetStdyInfo(&info);
    EXPECT_EQ(info.numImages, 2);
    EXPECT_EQ(study.GetNumImages(), 2);
}

TEST(AviStudy, ProbeResults)
{
    TempFolder folder("aviprobe");
    WriteText(folder.file("short.avi"), "RIFF");
    WriteText(folder.file("other.avi"), std::string(64, 'x'));
    // RIFF AVI with a header list but no video stream.
    std::string noVideo = "RIFF" + std::string("\x5c\0\0\0", 4) + "AVI LIST" + std::string("\x50\0\0\0", 4) + "hdrl"
                          + std::string(76, '\0');
    WriteText(folder.file("novideo.avi"), noVideo);
    CPtStdyAVI a, b, c;
    EXPECT_EQ(a.OpenStdyFile(folder.file("short.avi").c_str()), 2);
    EXPECT_EQ(b.OpenStdyFile(folder.file("other.avi").c_str()), 3);
    EXPECT_EQ(c.OpenStdyFile(folder.file("novideo.avi").c_str()), 6);
}

// Every image's RGB samples, and the grey samples of the first, as the study hands them out.
struct MovieFrames {
    std::vector<std::vector<std::uint8_t>> rgb;
    std::vector<std::uint16_t> firstGrey;
};

MovieFrames ReadFrames(CPtStdy &study)
{
    MovieFrames frames;
    for (int i = 0; i < study.GetNumImages(); ++i) {
        CImage *image = study.GetImage(CImageAd(-1, 0, i, 0));
        const auto *grey = static_cast<const std::uint16_t *>(image->GetImage(0));
        if (i == 0)
            frames.firstGrey.assign(grey, grey + image->GetPixelCount());
        const std::uint8_t *rgb = image->GetImageRGB(0);
        frames.rgb.emplace_back(rgb, rgb + 3 * image->GetPixelCount());
    }
    return frames;
}

// A filter set on the study frees every image's pixels; a movie frame, whose
// only other copy is the file, is read again from it: the grey pixels come
// filtered, the colours as before, and the study written as DICOM holds the
// movie's frames as pydicom reads them against ffmpeg's.
TEST(AviStudy, FramesReadAndExportAgainAfterAFilterIsSet)
{
    TempFolder folder("avifilter");
    const std::string movie = folder.file("movie.avi");
    const proc_testing::Ran made = proc_testing::RunCapture({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                                             "testsrc=size=32x16:rate=5", "-frames:v", "3", "-c:v",
                                                             "rawvideo", "-pix_fmt", "bgr24", movie});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    CPtStdyAVI study;
    ASSERT_EQ(study.OpenStdyFile(movie.c_str()), 0);
    ASSERT_EQ(study.GetNumImages(), 3);
    const MovieFrames before = ReadFrames(study);
    const float taps[] = {0.25f, 0.5f, 0.25f};
    ASSERT_EQ(study.SetFiltX(taps, 3), 3);
    const MovieFrames after = ReadFrames(study);
    EXPECT_EQ(after.rgb, before.rgb);
    EXPECT_NE(after.firstGrey, before.firstGrey);  // the filter reached the pixels read again
    ASSERT_EQ(study.ApplyFilters(), 3);            // and once more, straight before the export
    CDicomStdy writer;
    ASSERT_EQ(writer.NewDCMFile(&study, 0, folder.path().c_str(), "movie.dcm"), 0);
    const proc_testing::Ran compared = proc_testing::RunCapture(
        {"/usr/bin/python3", COLOUR_EXPORTS_SCRIPT, "--compare", folder.file("movie.dcm"), movie});
    EXPECT_EQ(compared.exit_code, 0) << compared.output;
}

}  // namespace

namespace {

// The frame-0 samples of a study's first image.
std::vector<std::uint8_t> FirstFrame(CPtStdy &study)
{
    CImage *image = nullptr;
    if (study.InitImage(0, &image) != 0 || !image)
        return {};
    const auto *p = static_cast<const std::uint8_t *>(image->GetImage(0));
    std::vector<std::uint8_t> pixels(p, p + image->GetPixelCount() * image->GetCurDepth() / 8);
    delete image;
    return pixels;
}

TEST(TiffStudy, HeaderAtAnOffsetOfAnotherFile)
{
    TempFolder folder("tiffoffset");
    const std::string plain = folder.file("plain.tif"), embedded = folder.file("embedded.dat");
    const proc_testing::Ran made = proc_testing::RunCapture({"convert", "-size", "21x13", "gradient:", "-depth", "16",
                                                             "-define", "tiff:endian=msb", "-define",
                                                             "tiff:rows-per-strip=5", plain});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    WriteText(embedded, std::string(300, 'h') + ReadText(plain));
    CTiffStdy a(plain.c_str(), 0), b(embedded.c_str(), 0, 300), wrong(embedded.c_str(), 0);
    ASSERT_EQ(a.GetHead(), 0);
    ASSERT_EQ(b.GetHead(), 0);
    EXPECT_EQ(wrong.GetHead(), 2);
    EXPECT_EQ(b.m_MatrixWidth, 21);
    EXPECT_EQ(b.m_BitsPerPixel, 16);
    const std::vector<std::uint8_t> pixels = FirstFrame(a);
    ASSERT_EQ(pixels.size(), 21u * 13 * 2);
    EXPECT_EQ(FirstFrame(b), pixels);
    // The top row of a gradient is white.
    EXPECT_EQ(pixels[0] | pixels[1] << 8, 65535);
}

// A little-endian TIFF of one directory whose entries {tag, type, value} each
// hold one value, padded with zeros to 130 bytes.
std::string TiffOfEntries(std::initializer_list<std::array<unsigned, 3>> entries)
{
    std::string tiff("II*\0\x08\0\0\0", 8);
    auto put16 = [&](unsigned v) { tiff += static_cast<char>(v & 0xFF); tiff += static_cast<char>((v >> 8) & 0xFF); };
    auto put32 = [&](unsigned v) { put16(v & 0xFFFF); put16(v >> 16); };
    put16(static_cast<unsigned>(entries.size()));
    for (const auto &e : entries) {
        put16(e[0]);
        put16(e[1]);
        put32(1);
        put32(e[2]);
    }
    put32(0);
    tiff.resize(std::max<size_t>(tiff.size(), 130), '\0');
    return tiff;
}

// A bit depth or sample count of 0xFFFFFFFF (negative once read): the header
// is refused, and a colour map's size is never made by shifting with it.
TEST(TiffStudy, ImpossibleDepthOrSampleCountIsRefused)
{
    TempFolder folder("tiffdepth");
    const struct {
        const char *name;
        unsigned bits, samples;
    } cases[] = {{"depth", 0xFFFFFFFFu, 1}, {"samples", 8, 0xFFFFFFFFu}};
    for (const auto &c : cases) {
        const std::string path = folder.file(std::string(c.name) + ".tif");
        WriteText(path, TiffOfEntries({{256, 3, 4}, {257, 3, 2}, {258, 4, c.bits}, {259, 3, 1}, {262, 3, 3},
                                       {273, 4, 120}, {277, 4, c.samples}, {278, 3, 2}, {279, 4, 8}, {320, 3, 0}}));
        CTiffStdy study(path.c_str(), 0);
        EXPECT_EQ(study.GetHead(), 4) << c.name;
    }
}

// An uncompressed strip of stored length 0: the frame is refused with the
// library's exception, never copied from an empty buffer.
TEST(TiffStudy, EmptyStripIsRefused)
{
    TempFolder folder("tiffempty");
    const std::string path = folder.file("empty_strip.tif");
    WriteText(path, TiffOfEntries({{256, 3, 4}, {257, 3, 2}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}, {273, 4, 120},
                                   {278, 3, 2}, {279, 4, 0}}));
    CTiffStdy study(path.c_str(), 0);
    if (study.GetHead() != 0)
        return;  // refused at the header: nothing to read
    CImage *image = nullptr;
    ASSERT_EQ(study.InitImage(0, &image), 0);
    ASSERT_NE(image, nullptr);
    bool refused = false;
    try {
        image->GetImage(0);
    } catch (CException *e) {
        e->Delete();
        refused = true;
    }
    EXPECT_TRUE(refused);
    delete image;
}

}  // namespace

namespace {

// A single-image TIFF whose image description (the patient name) is given.
std::unique_ptr<CTiffStdy> TiffOf(TempFolder &folder, const std::string &name, const char *patient, int width,
                                  int fileKind = 27)
{
    const std::string path = folder.file(name);
    if (proc_testing::RunStatus({"convert", "-size", std::to_string(width) + "x6", "gradient:", "-set", "comment",
                                 patient, "-depth", "8", path})
        != 0)
        return nullptr;
    auto study = std::make_unique<CTiffStdy>(path.c_str(), 0);
    if (study->GetHead() != 0)
        return nullptr;
    study->GetFDSList()->GetAt(0)->m_Kind = fileKind;
    return study;
}

// The series rule: only a TIFF entry of one image with the same matrix and
// texts joins; it is marked as an auxiliary TIFF file and its image comes
// from its own study.
TEST(TiffStudy, SeriesOfSingleImageFiles)
{
    TempFolder folder("tiffseries");
    auto first = TiffOf(folder, "a.tif", "DOE JOHN", 8);
    ASSERT_TRUE(first);
    struct Case {
        const char *name, *patient;
        int width, kind;
        bool joins;
    } cases[] = {{"wrong_kind.tif", "DOE JOHN", 8, 21, false},
                 {"other_patient.tif", "ROE JANE", 8, 27, false},
                 {"other_matrix.tif", "DOE JOHN", 9, 27, false},
                 {"b.tif", "DOE JOHN", 8, 27, true}};
    for (const Case &c : cases) {
        auto candidate = TiffOf(folder, c.name, c.patient, c.width, c.kind);
        ASSERT_TRUE(candidate) << c.name;
        // The classifier's entry: it owns the candidate study until a study takes the file in.
        CFDS entry(*candidate->GetFDSList()->GetAt(0));
        entry.m_Owner = candidate.release();
        CPtStdy *own = entry.m_Owner;
        EXPECT_EQ(first->IsMyAuxStudy(&entry), c.joins) << c.name;
        if (c.joins) {
            EXPECT_EQ(entry.m_Kind, 26);
            EXPECT_EQ(entry.m_Owner, nullptr);
            EXPECT_EQ(own->m_Files, nullptr);
        }
    }
    ASSERT_EQ(first->GetFDSList()->GetSize(), 2);
    StudyInfo info{};
    first->GetStdyInfo(&info);
    EXPECT_EQ(info.numFiles, 2);
    EXPECT_EQ(info.numImages, 2);
    CImage *image = nullptr;
    ASSERT_EQ(first->InitImage(1, &image), 0);
    EXPECT_EQ(image->GetOwner(), first->GetFDSList()->GetAt(1)->m_Owner);
    delete image;
    // A copy carries its own copy of the auxiliary study.
    std::unique_ptr<CPtStdy> copy(first->DuplicateMe());
    ASSERT_EQ(copy->InitImage(1, &image), 0);
    EXPECT_NE(copy->GetFDSList()->GetAt(1)->m_Owner, first->GetFDSList()->GetAt(1)->m_Owner);
    EXPECT_EQ(image->GetOwner(), copy->GetFDSList()->GetAt(1)->m_Owner);
    delete image;
    // An entry without its study is a fault of the caller.
    CFDS bare;
    bare.m_Kind = 27;
    EXPECT_EQ(Failure([&] { first->IsMyAuxStudy(&bare); }), "Null pt study during classification.");
}

}  // namespace
