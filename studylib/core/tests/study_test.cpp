// The study object: ownership, addressing, summary record, value ranges,
// filters, interpolation and byte swapping on small in-memory studies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "BrondiException.h"
#include "FDS.h"
#include "Histogram.h"
#include "ImageAd.h"
#include "OrthView.h"
#include "support/BrondiFailure.h"
#include "support/TestStudy.h"


namespace {

// Three 2 x 2 images whose values grow by 10 from image to image.
CTestStdy *ThreeImages(int frames = 1)
{
    // The caller owns the study. It is built on the heap because several tests end by deleting it,
    // or delete it through its saver or a file record.
    auto *s = new CTestStdy;
    s->frames = frames;
    for (int i = 0; i < 3; ++i) {
        std::vector<std::int16_t> v;
        for (int f = 0; f < frames; ++f)
            for (int p = 0; p < 4; ++p)
                v.push_back(static_cast<std::int16_t>(10 * i + p + 100 * f));
        // Pixels are stored frame after frame, four to a frame: with two frames, image 2 holds 20
        // to 23 and then 120 to 123. The expected ranges and interpolated values in the tests
        // below are worked out from this layout.
        s->AddImage(v);
    }
    return s;
}
}  // namespace

TEST(Study, OwnsEverythingAndFreesItOnce)
{
    // The counter is static and outlives a test, so it is set to zero here to count only the
    // studies made below.
    CTestStdy::s_alive = 0;
    {
        CTestStdy *s = ThreeImages();
        for (const char *name : {"a.dcm", "b.dcm"}) {
            CFDS *f = new CFDS;
            f->SetFields((std::string("/studies/") + name).c_str(), name, "20240101", 10);
            s->AddFile(f);
        }
        // This closes a cycle, study to record and back. A record deleted by itself takes its
        // owner study along (checked at the end of this test), so the study's destructor must free
        // its records without being entered again.
        s->m_Files->GetAt(0)->m_Owner = s;
        (new CCountingSaver)->SetStudy(s);
        s->m_OrthView = MakeVerticalViews({new CShortsImage(1, 1, 1, {1})});
        s->MakeHistogram(false);
        float one = 1;
        EXPECT_EQ(s->GetNumImages(), 3);
        // A single tap is refused by an exception, and the delete that follows shows that the
        // study can still be freed after the refusal.
        EXPECT_EQ(Failure([&] { s->SetFiltX(&one, 1); }), "Unreasonable filter size");
        delete s;
    }
    EXPECT_EQ(CTestStdy::s_alive, 0);

    // Deleting the saver deletes its study, and the study's file records.
    CTestStdy *s = ThreeImages();
    CStudySaver *saver = new CStudySaver;
    saver->SetStudy(s);
    EXPECT_EQ(s->m_Saver, saver);
    delete saver;
    EXPECT_EQ(CTestStdy::s_alive, 0);

    // Deleting a file record deletes its owner study, which no longer lists the record.
    s = ThreeImages();
    CFDS *record = new CFDS;
    s->AddFile(record);
    // No owner is set on this second record, so only the study's list leads to it.
    s->AddFile(new CFDS);
    record->m_Owner = s;
    delete record;
    EXPECT_EQ(CTestStdy::s_alive, 0);
}

TEST(Study, SubStudiesAndAddresses)
{
    CTestStdy *single = ThreeImages(2);
    EXPECT_EQ(single->GetStudy(-1), single);
    EXPECT_EQ(single->GetNumStudies(), 1);
    EXPECT_EQ(Failure([&] { single->GetStudy(1); }), "Invalid study number.");
    // The third field of the address is the image and the fourth the frame. With three images of
    // two frames, image 3 and frame 2 are the first values past the end. A negative image number
    // fails with a message of its own.
    EXPECT_EQ(Failure([&] { single->GetImage(CImageAd(-1, 0, 3, 0)); }), "Address out of bounds");
    EXPECT_EQ(Failure([&] { single->GetImage(CImageAd(-1, 0, 0, 2)); }), "Address out of bounds");
    EXPECT_EQ(Failure([&] { single->GetImage(CImageAd(-1, 0, -1, 0)); }), "Request for unknown image");

    CImage *image = single->GetImage(CImageAd(-1, 0, 1, 1));
    EXPECT_EQ(image->GetSelectedFrame(), 1);
    // This depends on the call before it: frame 1 is still selected in the image, and keeping the
    // current frame must not reset it to 0.
    EXPECT_EQ(single->GetImage(CImageAd(-1, 0, 1, FRAME_KEEP_CURRENT))->GetSelectedFrame(), 1);
    EXPECT_EQ(image->GetOwner(), single);
    EXPECT_TRUE(image->GetContrastFlag());

    CTestMulti multi({ThreeImages(), single});
    multi.declaredImages = 3;  // a combined study counts the images of its sub-studies
    EXPECT_EQ(multi.GetNumStudies(), 2);
    // The first field picks the sub-study, and the image number counts within it, so (1, 0, 2, 0)
    // is the third image of the second sub-study. On a combined study -1 names no sub-study and is
    // refused, while a single study accepts it as itself.
    EXPECT_EQ(multi.GetImage(CImageAd(1, 0, 2, 0)), single->GetImageByIndex(2));
    EXPECT_EQ(Failure([&] { multi.GetImage(CImageAd(-1, 0, 0, 0)); }), "Request for unknown image");
    EXPECT_EQ(Failure([&] { multi.GetImage(CImageAd(2, 0, 0, 0)); }), "Address out of bounds");
}

TEST(Study, SummaryRecord)
{
    CTestStdy s;
    s.m_Path = "/data/studies/heart.dcm";
    s.AddImage({1, 2, 3, 4});
    s.CPtStdy::GetStdyInfo(nullptr);  // the base alone, filling m_Info only
    EXPECT_STREQ(s.m_Info.typeName, "Unknown");
    EXPECT_STREQ(s.m_Info.typeCode, "????");
    // The path is split after its last slash, and the folder keeps that slash.
    EXPECT_STREQ(s.m_Info.fileName, "heart.dcm");
    EXPECT_STREQ(s.m_Info.folder, "/data/studies/");
    EXPECT_STREQ(s.m_Info.notes, "");
    EXPECT_FLOAT_EQ(s.m_Info.compressionRatio, 1.0f);
    s.CPtStdy::GetStdyInfo(&s.m_Info);  // onto itself: no copy

    CCountingSaver *saver = new CCountingSaver;
    saver->m_strPatientName = "A very long patient name that does not fit";
    saver->m_strPatientId = "ID42";
    saver->m_rangeFirstFrame = {10, 500};
    // The study is on the stack, so this saver must not be deleted by hand: deleting a saver
    // deletes its study too.
    saver->SetStudy(&s);
    StudyInfo out;
    s.CPtStdy::GetStdyInfo(&out);
    // The name has 42 characters and is cut to 31, while the shorter id comes through whole.
    EXPECT_EQ(std::strlen(out.patientName), 31u);
    EXPECT_STREQ(out.patientId, "ID42");
    EXPECT_STREQ(out.notes, "range: (10, 500)");
    // A range whose ends are equal is not noted. The same record is filled again, so the empty
    // text also shows that the earlier note was cleared.
    saver->m_rangeFirstFrame = {7, 7};
    s.CPtStdy::GetStdyInfo(&out);
    EXPECT_STREQ(out.notes, "");

    // The calls above name CPtStdy and so bypass any override; the call below is an ordinary one
    // and takes the override's path if there is one.
    s.headResult = 3;
    s.m_Info.valid = 0;
    EXPECT_EQ(Failure([&] { s.GetStdyInfo(nullptr); }), "Invalid study");
    EXPECT_STREQ(s.m_Info.typeCode, "");  // left cleared

    // The base class can be instantiated, and even created by name below, so the methods a derived
    // study must supply throw when called instead of being pure virtual.
    CPtStdy plain;
    EXPECT_EQ(Failure([&] { plain.DuplicateMe(); }), "This method must be overridden.");
    EXPECT_EQ(Failure([&] { plain.GetHead(); }), "Virtual method was not overriden for this study");
    EXPECT_EQ(Failure([&] { plain.InitImage(0, nullptr); }), "InitImage was not overriden for this study");
    EXPECT_EQ(Failure([&] { plain.InsertStudy(nullptr, 0); }), "Trying to add to a non-Multi Study.");
    EXPECT_EQ(Failure([&] { plain.RemoveStudy(0); }), "Trying to delete from a non-Multi Study.");
    EXPECT_EQ(Failure([&] { plain.FindStudy(nullptr); }), "Not a non-Multi Study.");
    CObject *made = CRuntimeClass::CreateObject("CPtStdy");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetRuntimeClass()->m_wSchema, 100u);
    delete made;
}

TEST(Study, ValueRanges)
{
    CTestStdy flat;
    flat.AddImage({7, 7, 7, 7});
    flat.AddImage({7, 7, 7, 7});
    int lo = 0, hi = 0;
    flat.GetStdyMinMax(&lo, &hi, false);
    EXPECT_EQ(lo, 7);
    EXPECT_EQ(hi, 8);  // a range is never empty

    CTestStdy *s = ThreeImages(2);
    CCountingSaver *saver = new CCountingSaver;
    // The pixels of the first frames run from 0 to 23, so getting 10 and 500 back proves that the
    // range came from the saver and not from a scan.
    saver->m_rangeFirstFrame = {10, 500};
    saver->SetStudy(s);
    s->GetStdyMinMax(&lo, &hi, false);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 500);
    EXPECT_EQ(s->m_Images, nullptr);  // no image was made, let alone loaded
    s->GetStdyMinMax(&lo, &hi, true);  // all frames: not cached yet, so scanned
    EXPECT_EQ(lo, 100);                // frame 0 + frame 1 of image 0, pixel 0
    EXPECT_EQ(hi, 23 + 123);
    // The scanned range is handed to the saver and written once; the first-frame range, already
    // known there, caused no write.
    EXPECT_EQ(saver->m_rangeSummed.min, 100);
    EXPECT_EQ(saver->writes, 1);
    delete s;

    CTestStdy *one = ThreeImages(1);
    CCountingSaver *second = new CCountingSaver;
    second->SetStudy(one);
    one->GetStdyMinMax(&lo, &hi, true);  // one time slot: the first-frame range
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 23);
    EXPECT_EQ(second->m_rangeFirstFrame.max, 23);
    // All frames were asked for, but with one time slot the result is kept as the first-frame
    // range and the summed one stays unknown.
    EXPECT_FALSE(second->m_rangeSummed.IsKnown());

    EXPECT_EQ(Failure([&] { one->GetStdyMinMaxUseClip(1, &lo, &hi); }),
              "Request for Sag min/max without sagittal images");
    EXPECT_EQ(Failure([&] { one->GetStdyMinMaxUseClip(2, &lo, &hi); }),
              "Request for Cor min/max without coronal images");
    one->GetImageByIndex(1)->SetClip(ImageRect{1, 1, 2, 2});  // only pixel 3 of image 1
    one->GetImageByIndex(0)->SetClip(ImageRect{0, 0, 1, 1});  // only pixel 0 of image 0
    one->GetImageByIndex(2)->SetClip(ImageRect{0, 0, 1, 1});
    // The clips leave the values 0, 13 and 20, one from each image, hence 0 to 20. Without them
    // the maximum would be 23.
    one->GetStdyMinMaxUseClip(0, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 20);
    EXPECT_EQ(one->m_ClipMax, 20);
    // Kind 1 now has an image to scan, and its range comes from that view alone, not from the
    // study's own images.
    one->m_OrthView = MakeVerticalViews({new CShortsImage(1, 2, 1, {-4, 9})});
    one->GetStdyMinMaxUseClip(1, &lo, &hi);
    EXPECT_EQ(lo, -4);
    EXPECT_EQ(hi, 9);

    EXPECT_FLOAT_EQ(one->MapPixelValueF(0, false), 0.0f);
    EXPECT_FLOAT_EQ(one->MapPixelValueF(10, false), 4.0f / 12.0f);
    EXPECT_EQ(one->MapPixelValue(100, false), 24);
    delete one;
}

TEST(Study, ScanFailuresCarryTheScanContext)
{
    CTestStdy s;
    s.AddImage({1, 2, 3, 4});
    s.pixels[0].pop_back();  // the image's data no longer fits its size
    try {
        int lo, hi;
        s.GetStdyMinMax(&lo, &hi, false);
        ADD_FAILURE();
    } catch (CBrondiException *e) {
        // The original message stays first and the scan appends its own, so index 1 is the context
        // added on the way out.
        ASSERT_EQ(e->GetMessageList().GetSize(), 2);
        EXPECT_STREQ(e->GetMessageList()[1], "Unable to scan image study.");
        EXPECT_EQ(e->GetContextList()[1].Find("CPtStdy::GetStdyMinMax::"), 0);
        // The exception is caught by pointer, so the handler must free it, and only after its
        // lists have been read.
        e->Delete();
    }
}

TEST(Study, ImageListChecksItsCount)
{
    CTestStdy s;
    s.AddImage({1, 1, 1, 1});
    s.AddImage({2, 2, 2, 2});
    s.failImage = {false, true};
    (new CCountingSaver)->SetStudy(&s);
    CImageList *list = nullptr;
    s.GetImageList(&list);
    // Two images were declared and the second cannot be made: the list keeps the one that worked,
    // the count drops from 2 to 1, and one remake is recorded.
    EXPECT_EQ(list->GetSize(), 1);
    EXPECT_EQ(s.m_Info.numImages, 1);
    EXPECT_EQ(s.remakes, 1);

    for (int bad : {-1, 10000000}) {
        CTestStdy odd;
        odd.declaredImages = bad;
        EXPECT_EQ(Failure([&] { odd.GetImageList(nullptr); }), "Invalid image count " + std::to_string(bad) + ".");
    }
    // Here the only image fails. An empty list is an error, unlike the partly filled one above.
    CTestStdy none;
    none.declaredImages = 1;
    none.failImage = {true};
    none.pixels.resize(1);
    EXPECT_EQ(Failure([&] { none.GetImageList(nullptr); }), "Error creating CImage Objects");
}

TEST(Study, Filters)
{
    CTestStdy *s = ThreeImages();
    // The buffer holds 2049 taps so that even the oversized request points at real memory. The
    // calls below fix the accepted X and Y sizes at 2 to 2048.
    std::vector<float> taps(2049, 1);
    EXPECT_EQ(Failure([&] { s->SetFiltX(taps.data(), 1); }), "Unreasonable filter size");
    EXPECT_EQ(Failure([&] { s->SetFiltY(taps.data(), 2049); }), "Unreasonable filter size");
    EXPECT_EQ(Failure([&] { s->SetFiltT(taps.data(), 1); }), "Pnreasonable filter size");
    EXPECT_EQ(s->SetFiltX(taps.data(), 2), 3);
    EXPECT_EQ(s->SetFiltY(taps.data(), 2048), 3);
    EXPECT_EQ(s->GetImageByIndex(2)->GetFiltYCount(), 2048);
    s->SetFiltT(taps.data(), 3);
    EXPECT_EQ(s->GetImageByIndex(0)->GetFiltTCount(), 3);
    // A count of 0 is not an unreasonable size but the way to remove the filter, from the study
    // and from its images.
    s->SetFiltT(nullptr, 0);
    EXPECT_TRUE(s->m_FiltTTaps.empty());
    EXPECT_TRUE(s->GetImageByIndex(0)->GetFiltTCount() == 0);

    CTestStdy *other = ThreeImages();
    other->CopyFilters(*s);
    EXPECT_EQ(other->m_FiltXTaps.size(), 2u);
    EXPECT_EQ(other->GetImageByIndex(1)->GetFiltXCount(), 2);
    delete other;
    delete s;
}

TEST(Study, InterpolationDisplayAndSwapping)
{
    CTestStdy *s = ThreeImages();
    EXPECT_FLOAT_EQ(s->GetInterpPixel(0, 0, 1, 0), 10.0f);   // integer place: the pixel itself
    // Halfway in x, y and z all eight neighbours weigh the same: image 0 averages 1.5 and image 1
    // averages 11.5, which gives 6.5.
    EXPECT_FLOAT_EQ(s->GetInterpPixel(0.5f, 0.5f, 0.5f, 0), 6.5f);
    // The pixels at these two places hold 20 and 1, yet the result is 0: the last image and the
    // last column count as outside, having no further neighbour to blend with.
    EXPECT_FLOAT_EQ(s->GetInterpPixel(0, 0, 2, 0), 0.0f);    // z at the image count - 1
    EXPECT_FLOAT_EQ(s->GetInterpPixel(1.0f, 0, 0, 0), 0.0f); // x at width - 1

    CImage *image = s->GetImageByIndex(0);
    // This builds the buffer, whose presence then shows whether a parameter change discarded it.
    image->GetPackBuf();
    s->SetDisplayParams(1, 233, 234, 235);  // unchanged
    EXPECT_TRUE(image->HasPackBuf());
    s->SetDisplayParams(2, 233, 234, 235);  // changed, but no file list yet
    EXPECT_TRUE(image->HasPackBuf());
    s->AddFile(new CFDS);
    s->SetDisplayParams(3, 4, 5, 6);
    EXPECT_FALSE(image->HasPackBuf());
    int p[4];
    s->GetDisplayParams(&p[0], &p[1], &p[2], &p[3]);
    EXPECT_EQ(p[3], 6);

    std::int16_t word = 0x1234;
    std::int32_t dword = 0x12345678;
    float real = 1.0f;
    // Without the big-endian flag the swap methods leave the value alone; once it is set they
    // reverse the bytes in place.
    s->SwapShort(word);
    EXPECT_EQ(word, 0x1234);
    s->m_BigEndian = true;
    s->SwapShort(word);
    s->SwapLong(dword);
    s->SwapFloat(real);
    EXPECT_EQ(word, 0x3412);
    EXPECT_EQ(dword, 0x78563412);
    std::uint32_t bits;
    // The bits are compared, not the number: 1.0f is 0x3F800000, which reversed is 0x0000803F.
    std::memcpy(&bits, &real, 4);
    EXPECT_EQ(bits, 0x0000803Fu);
    std::int16_t rect[4] = {0x0102, 0x0304, 0x0506, 0x0708};
    s->SwapRect(rect);
    EXPECT_EQ(rect[3], 0x0807);
    delete s;
}

TEST(Study, CopiesAndComparisons)
{
    CTestStdy *s = ThreeImages();
    s->m_Path = "/studies/a.dcm";
    for (int i = 0; i < 2; ++i)
        s->AddFile(new CFDS);
    s->m_Files->GetAt(0)->m_Owner = s;
    CStudySaver *saver = new CStudySaver;
    saver->SetFileName("/studies/a.qvm");
    saver->SetStudy(s);
    s->m_Pieces.push_back({0, 64});
    s->m_NumPiecesUsed = 1;
    // Fetching an image makes the image list exist, so that its absence from the copy below means
    // something.
    s->GetImageByIndex(0);
    float taps[] = {1, 2, 1};
    s->SetFiltX(taps, 3);

    CTestStdy copy(*s);
    EXPECT_EQ(copy.m_Images, nullptr);
    EXPECT_TRUE(copy.m_FiltXTaps.empty());
    ASSERT_NE(copy.m_Files, nullptr);
    // An owner pointing at the source is redirected to the copy, while a null owner stays null.
    // Left unchanged, it would tie the copy's record to the source study.
    EXPECT_EQ(copy.m_Files->GetAt(0)->m_Owner, &copy);
    EXPECT_EQ(copy.m_Files->GetAt(1)->m_Owner, nullptr);
    ASSERT_NE(copy.m_Saver, nullptr);
    // The copy needs a saver of its own, since each study frees its saver and a shared one would
    // be freed twice.
    EXPECT_NE(copy.m_Saver, saver);
    EXPECT_EQ(copy.m_Saver->GetStudy(), &copy);
    EXPECT_EQ(copy.m_Pieces.size(), 1u);
    EXPECT_TRUE(copy.IsSameStudy(s));
    copy.CopyMe(copy);  // itself: nothing changes
    EXPECT_EQ(copy.m_Files->GetSize(), 2);

    EXPECT_EQ(s->MatchPatterns("rest;perf", "raw"), 2 - 1);
    bool arc = false, clockwise = false;
    float start = 0, step = 1;
    CTestStdy empty;
    // The study has no images, so defaults are written. The variables start with other values to
    // show it: step goes from 1 to 0, and start becomes 1.75 pi, or 315 degrees.
    empty.GetProjAngles(&arc, &clockwise, &start, &step);
    EXPECT_TRUE(arc);
    EXPECT_FLOAT_EQ(step, 0.0f);
    EXPECT_NEAR(start, 1.75 * M_PI, 1e-5);
    s->m_Files->GetAt(0)->m_Owner = nullptr;
    // The source goes before the copy, which is destroyed at the end of the scope, so the copy
    // must hold nothing that belongs to the source.
    delete s;
}

TEST(Study, OpenStdyFile)
{
    CTestStdy s;
    // With no size known the size is looked up first, and a missing file fails there with -2. With
    // a size set, the open itself fails and returns the system's error number.
    EXPECT_EQ(s.OpenStdyFile("/nonexistent/study.dcm"), -2);
    s.m_FileSize = 100;  // size known: the file system is not asked for it
    EXPECT_EQ(s.OpenStdyFile("/nonexistent/study.dcm"), ENOENT);
    s.m_FileSize = 0;
    // The running test program is a file that exists on Linux and is not empty, so no fixture is
    // needed.
    EXPECT_EQ(s.OpenStdyFile("/proc/self/exe"), 0);
    EXPECT_GT(s.m_FileSize, 0);
    ASSERT_NE(s.m_File, nullptr);
    EXPECT_TRUE(s.m_File->IsOpen());
    EXPECT_EQ(Failure([&] { s.SetPathAndGetHead(std::string(5000, 'x').c_str(), 1); }), "Path too long.");
}
