// The camera formats' rules that whole files show poorly: where each frame
// is read, the 8-bit lookups, the refusal of image and frame numbers past
// the data, the readers' messages, and the acquisition answers of the studies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "ADACStdy.h"
#include "BrondiFailure.h"
#include "CameraFrame.h"
#include "FDS.h"
#include "GEStdy.h"
#include "ImageADAC.h"
#include "ImageGE.h"
#include "ImageICON.h"
#include "ImagePicker.h"
#include "ImageSMV.h"
#include "ImageToshiba.h"
#include "PickerStdy.h"
#include "RunCapture.h"
#include "StudyProbe.h"
#include "TempFolder.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// A file written by the camera tests' builder: expression is a call of camera_files
// whose first result is the file's bytes.
bool BuildFile(const std::string &path, const std::string &expression)
{
    // The folder and the path reach the builder as arguments, not as program text.
    const std::string program = "import sys; sys.path.insert(0, sys.argv[1]); import camera_files as cf; "
                                "open(sys.argv[2], 'wb').write("
                                + expression + "[0])";
    return proc_testing::RunStatus({"/usr/bin/python3", "-c", program, CAMERA_DIR, path}) == 0;
}

TEST(CameraLookups, LightboxTablesAndColourPlanes)
{
    std::uint8_t table[256];
    const std::uint16_t low[] = {10}, high[] = {50};
    MakeLightboxLookup(table, low, high, 1);
    const int lightbox[][2] = {{30, 128}, {10, 0}, {50, 255}, {60, 60}, {9, 9}};
    for (const auto &c : lightbox)
        EXPECT_EQ(table[c[0]], c[1]) << c[0];
    // Equal bounds change nothing; bounds past 255 write only inside the table.
    const std::uint16_t low2[] = {20, 200}, high2[] = {20, 400};
    MakeLightboxLookup(table, low2, high2, 2);
    EXPECT_EQ(table[20], 20);
    EXPECT_EQ(table[200], 0);
    EXPECT_EQ(table[255], static_cast<int>(255.0 / 200 * 55 + 0.5));
    MakeColourPlaneLookup(table, 3);
    const int planes[][2] = {{100, 12}, {250, 79}, {5, 79}, {0, 0}, {8, 0}, {247, 79}};
    for (const auto &c : planes)
        EXPECT_EQ(table[c[0]], c[1]) << c[0];
    MakeColourPlaneLookup(table, 2);
    EXPECT_EQ(table[130], 2);
    MakeColourPlaneLookup(table, 4);
    EXPECT_EQ(table[70], 2);
}

TEST(CameraFrames, WhereEachFrameIsRead)
{
    // ADAC: 3 time slots, 20 images of 8192 bytes, with and without the projection layout.
    CImageADAC::Layout layout;
    layout.columns = 64;
    layout.rows = 64;
    layout.bits = 16;
    layout.timeSlots = 3;
    layout.images = 20;
    layout.dataOffset = 4096;
    layout.projectionLayout = true;
    CImageADAC projection, bySlot;
    projection.ICImageADAC(5, "x.img", nullptr, layout);
    layout.projectionLayout = false;
    bySlot.ICImageADAC(5, "x.img", nullptr, layout);
    EXPECT_EQ(projection.m_ImageOffset, 4096 + 5LL * 8192 * 3);
    EXPECT_EQ(CameraFrameOffset(2, 3, projection.m_ImageOffset, projection.m_FrameStride, "t"),
              projection.m_ImageOffset + 2 * 8192);
    EXPECT_EQ(CameraFrameOffset(2, 3, bySlot.m_ImageOffset, bySlot.m_FrameStride, "t"),
              4096 + 5LL * 8192 + 2LL * 8192 * 20);
    // Toshiba: image 2 of 10 images of 64 x 64 x 16 bits with 4 time slots.
    CImageToshiba toshiba;
    toshiba.ICImageToshiba(2, "x.tsh", 64, 64, 16, true, 1000 + 2 * 8192, 4, 10);
    EXPECT_EQ(CameraFrameOffset(3, 4, toshiba.m_DataOffset, toshiba.m_FrameStride, "t"), 1000 + 2 * 8192 + 3 * 81920);
    // SMV: each time slot one block of the images per slot further.
    CImageSMV::Layout smv;
    smv.columns = 8;
    smv.rows = 8;
    smv.bits = 16;
    smv.timeSlots = 8;
    smv.imagesPerSlot = 4;
    CImageSMV smvImage;
    smvImage.ICImageSMV(1, "x.idb", nullptr, smv);
    EXPECT_EQ(smvImage.m_DataOffset, 2604 + 128);
    EXPECT_EQ(smvImage.m_FrameStride, 4 * 128);
    EXPECT_EQ(smvImage.GetSelectedFrame(), -1);
    // The summed frame reads the first; a frame at the frame count is refused.
    EXPECT_EQ(CameraFrameOffset(-1, 3, 100, 50, "t"), 100);
    EXPECT_EQ(Failure([] { CameraFrameOffset(3, 3, 100, 50, "t"); }), "Asked to read a frame beyond the image's frames");
}

// Every reader refuses the image number equal to the count, as it refuses those above.
TEST(CameraFrames, ImageNumbersAtTheCountAreRefused)
{
    const std::string message = "Asked to create an image object for non existant image";
    CImageADAC::Layout adac;
    adac.columns = adac.rows = 8;
    adac.bits = 16;
    adac.images = 4;
    EXPECT_EQ(Failure([&] { CImageADAC().ICImageADAC(4, "x", nullptr, adac); }), message);
    EXPECT_EQ(Failure([&] { CImageADAC().ICImageADAC(-1, "x", nullptr, adac); }), message);
    CImageSMV::Layout smv;
    smv.columns = smv.rows = 8;
    smv.bits = 8;
    smv.imagesPerSlot = 2;
    EXPECT_EQ(Failure([&] { CImageSMV().ICImageSMV(2, "x", nullptr, smv); }), message);
    EXPECT_EQ(Failure([] { CImageGE().ICImageGE(3, nullptr, 32, 32, 8, 3, 1408, {"x"}); }), message);
    CImagePicker::Layout picker;
    picker.columns = picker.rows = 8;
    picker.bits = 16;
    picker.images = 2;
    picker.slotFiles = {"x"};
    CPickerStdy owner;
    EXPECT_EQ(Failure([&] { CImagePicker().ICImagePicker(2, &owner, picker); }),
              "Askedd to create an image object for non existant image");
    EXPECT_EQ(Failure([&] { CImagePicker().ICImagePicker(0, nullptr, picker); }),
              "Asked to create an image object for non existant study");
}

TEST(CameraFrames, ReaderMessages)
{
    CImageADAC::Layout layout;
    layout.columns = layout.rows = 8;
    layout.bits = 16;
    layout.images = 1;
    CImageADAC adac;
    adac.ICImageADAC(0, "/nonexistent/adac.img", nullptr, layout);
    std::uint16_t pixels[64];
    EXPECT_EQ(Failure([&] { adac.GetRawImage(0, pixels); }),
              std::string("Can't open image file: /nonexistent/adac.img") + std::strerror(ENOENT));
    EXPECT_EQ(adac.m_File, nullptr);
    // A zero frame size fails before the file is opened.
    CImageICON icon;
    icon.ICImageICON(0, "/nonexistent/icon.ima", 0, 8, 16, true, {0}, {0});
    EXPECT_EQ(Failure([&] { icon.GetRawImage(0, pixels); }), "Impossible image size");
    EXPECT_EQ(icon.m_File, nullptr);
}

TEST(CameraStudies, AdacAnglesAndPixelSize)
{
    TempFolder folder("adacangles");
    const std::string calibrated = folder.file("calb.img"), plain = folder.file("plain.img");
    ASSERT_TRUE(BuildFile(calibrated, "cf.adac_file(128, 4, 8, 'SP', 1, 32, extra_keys=[(44, 'f32', 1.5), "
                                      "(114, 'raw', b'XX 1\\0CALB 0.61\\0\\0')])"));
    ASSERT_TRUE(BuildFile(plain, "cf.adac_file(64, 4, 8, 'SP', 1, 2)"));
    CADACStdy a(calibrated.c_str(), 0), b(plain.c_str(), 0);
    ASSERT_EQ(a.GetHead(), 0);
    ASSERT_EQ(b.GetHead(), 0);
    float x = 0, y = 0;
    a.GetPixelSize(&x, &y);
    EXPECT_NEAR(x, 0.61 * 1024 / 128 / 1.5, 1e-5);
    b.GetPixelSize(&x, &y);
    EXPECT_NEAR(y, 0.597 * 16, 1e-5);
    bool arc180 = false, clockwise = false;
    float start = 0, step = 0;
    a.GetProjAngles(&arc180, &clockwise, &start, &step);
    EXPECT_TRUE(arc180);
    EXPECT_TRUE(clockwise);
    EXPECT_NEAR(start, kPi / 4, 1e-6);
    EXPECT_NEAR(step, kPi / 32, 1e-6);
    EXPECT_EQ(a.GetPatientPosition(), 2);
    EXPECT_EQ(a.GetPatientSex(), 'M');
    EXPECT_TRUE(a.IsTomo());  // an arc
}

TEST(CameraStudies, PickerAnglesAndDisplayRange)
{
    TempFolder folder("pickerangles");
    const std::string tomo = folder.file("tomo.pxf"), lightbox = folder.file("lightbox.pxf");
    ASSERT_TRUE(BuildFile(tomo, "cf.picker_file(1, 8, 8, 64)"));
    ASSERT_TRUE(BuildFile(lightbox, "cf.picker_file(16, 8, 4, 1, tables=[(10, 50), (20, 200), (0, 100)])"));
    CPickerStdy a(tomo.c_str(), 0), b(lightbox.c_str(), 0);
    ASSERT_EQ(a.GetHead(), 0);
    EXPECT_FLOAT_EQ(a.GetStartAngle(), 4500);
    bool arc180 = true, clockwise = true;
    float start = 0, step = 0;
    a.GetProjAngles(&arc180, &clockwise, &start, &step);
    EXPECT_FALSE(arc180);
    EXPECT_NEAR(start, 0.25, 1e-6);
    EXPECT_NEAR(step, 2 * kPi / 64, 1e-6);
    EXPECT_EQ(std::string(a.GetRadionuclide().GetString()), "Tc-99m Tl-201 ");
    EXPECT_EQ(a.GetPatientPosition(), 1);
    EXPECT_TRUE(a.IsTomo());
    ASSERT_EQ(b.GetHead(), 0);
    EXPECT_EQ(b.m_ClipMin, 0);
    EXPECT_EQ(b.m_ClipMax, 180);
}

// Gathered time-slot files: a copy of the study carries its own copies of
// the gathered studies and reads every slot's frame as the original does.
TEST(CameraStudies, CopiesOfGatheredStudies)
{
    TempFolder folder("gathered");
    struct Format {
        const char *name, *expression;
    } formats[] = {{"a.pxf", "cf.picker_file(1, 8, 8, 3, slots=2, slot=1, flags1=8)"},
                   {"b.pxf", "cf.picker_file(1, 8, 8, 3, slots=2, slot=2, flags1=8)"},
                   {"a.ge", "cf.ge_file(32, 32, 2, 4, 3, slot=0, time=(1, 0))"},
                   {"b.ge", "cf.ge_file(32, 32, 2, 4, 3, slot=1, time=(2, 0))"}};
    for (int pair = 0; pair < 2; ++pair) {
        CFDS first, second;
        ASSERT_TRUE(BuildFile(folder.file(formats[2 * pair].name), formats[2 * pair].expression));
        ASSERT_TRUE(BuildFile(folder.file(formats[2 * pair + 1].name), formats[2 * pair + 1].expression));
        ASSERT_TRUE(first.InitFromPath(folder.file(formats[2 * pair].name).c_str()));
        ASSERT_TRUE(second.InitFromPath(folder.file(formats[2 * pair + 1].name).c_str()));
        ASSERT_TRUE(ProbeStudyFile(&first, false));
        ASSERT_TRUE(ProbeStudyFile(&second, false));
        CPtStdy *study = first.m_Owner;
        ASSERT_TRUE(study->IsMyAuxStudy(&second)) << formats[2 * pair].name;
        std::unique_ptr<CPtStdy> copy(study->DuplicateMe());
        ASSERT_EQ(copy->GetNumTimeSlots(), 2);
        for (CPtStdy *s : {study, copy.get()}) {
            CImage *image = nullptr;
            ASSERT_EQ(s->InitImage(1, &image), 0);
            std::unique_ptr<CImage> keep(image);
            const auto *slot1 = static_cast<const std::uint16_t *>(image->GetImage(1));
            EXPECT_EQ(slot1[0], 1100) << formats[2 * pair].name;  // image 1, slot 1, position 0
        }
    }
}


// A header's image count against what the file holds (GE, Picker and
// Toshiba of one time slot, whose image n lies at the data offset + n frames): a file cut short gets readers
// only for the images that start inside it, at least one (a cut image
// reports its short read), so a damaged count of 65535 costs nothing; whole
// files keep their count, and a count below what the file holds stands.
TEST(CameraStudies, ImageCountIsBoundByTheFile)
{
    TempFolder folder("imagecount");
    const struct Format {
        const char *name, *expression;
        size_t countAt;
        bool bigEndian;
        size_t header;
    } formats[] = {{"study.ge", "cf.ge_file(32, 32, 2, 4, 3)", 808, false, 1408},
                   {"study.pxf", "cf.picker_file(4, 32, 32, 3)", 586, true, 2048}};
    const size_t frame = 32 * 32 * 2;
    const struct {
        const char *name;
        size_t frames;  // the file's size after its header, in frames
        size_t extra;   // and bytes
        int claimed, images, readable;
    } cases[] = {
        {"claims_all", 3, 0, 3, 3, 3},     {"claims_fewer", 3, 0, 2, 2, 2}, {"cut_inside", 2, 100, 65535, 3, 2},
        {"cut_between", 2, 0, 65535, 2, 2}, {"claims_more", 3, 0, 4, 3, 3},  {"header_only", 0, 0, 16, 1, 0},
    };
    for (const Format &format : formats) {
        const std::string whole = folder.file(format.name);
        ASSERT_TRUE(BuildFile(whole, format.expression));
        std::string bytes;
        {
            std::ifstream in(whole, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        ASSERT_EQ(bytes.size(), format.header + 3 * frame) << format.name;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(format.name) + " " + c.name);
            std::string content = bytes.substr(0, format.header + c.frames * frame + c.extra);
            const char high = static_cast<char>(c.claimed >> 8), low = static_cast<char>(c.claimed & 0xFF);
            content[format.countAt] = format.bigEndian ? high : low;
            content[format.countAt + 1] = format.bigEndian ? low : high;
            const std::string path = folder.file(std::string(c.name) + std::strchr(format.name, '.'));
            std::ofstream(path, std::ios::binary) << content;
            CFDS record;
            ASSERT_TRUE(record.InitFromPath(path.c_str()));
            ASSERT_TRUE(ProbeStudyFile(&record, false));
            CPtStdy *study = record.m_Owner;
            StudyInfo info;
            study->GetStdyInfo(&info);
            EXPECT_EQ(info.numImages, c.images);
            CImageList *images = nullptr;
            study->GetImageList(&images);
            ASSERT_EQ(images->GetSize(), c.images);
            for (int n = 0; n < c.images; ++n) {
                CImage *image = images->GetAt(n);
                if (n < c.readable) {
                    const auto *pixels = static_cast<const std::uint16_t *>(image->GetImage(0));
                    ASSERT_NE(pixels, nullptr);
                    EXPECT_EQ(pixels[0], n * 1000) << "image " << n;  // image n, slot 0, position 0
                } else {
                    EXPECT_EQ(Failure([&] { image->GetImage(0); }), "Unexpected end of file") << "image " << n;
                }
            }
        }
    }
    // A Toshiba file of one time slot whose frame count claims 65535 images
    // of which three are there, the last cut short.
    const std::string toshiba = folder.file("TOSHIBASTUDY0001");
    ASSERT_TRUE(BuildFile(toshiba, "(cf.toshiba_file(32, 32, 16, 3, frames_element=65535)[0][:-100],)"));
    CFDS record;
    ASSERT_TRUE(record.InitFromPath(toshiba.c_str()));
    ASSERT_TRUE(ProbeStudyFile(&record, false));
    CImageList *images = nullptr;
    record.m_Owner->GetImageList(&images);
    ASSERT_EQ(images->GetSize(), 3);
    for (int n = 0; n < 2; ++n)
        EXPECT_EQ(static_cast<const std::uint16_t *>(images->GetAt(n)->GetImage(0))[0], n * 1000);
    EXPECT_NE(Failure([&] { images->GetAt(2)->GetImage(0); }), "no failure");
}

}  // namespace
