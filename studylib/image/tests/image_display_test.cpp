// The display side of the image: rotation and mirror through a displayable
// copy, clips mapped back to stored pixels, extremes, the contrast window
// with row packing, and scaling.
#include <gtest/gtest.h>

#include <memory>

#include "ImageTestSupport.h"

namespace {
// The two sides differ, so a quarter turn that forgot to swap width and height would show up in
// the size checks.
constexpr int kW = 4, kH = 3;

// The 4 x 3 image whose stored pixel (i, j) holds 10 i + j.
CMemoryReader *FourByThree()
{
    // Filled row by row, so each value names its own place: 23 is row 2, column 3, the last pixel.
    std::vector<std::int16_t> v;
    for (int i = 0; i < kH; ++i)
        for (int j = 0; j < kW; ++j)
            v.push_back(static_cast<std::int16_t>(10 * i + j));
    return Image16(kW, kH, 1, v);
}

// Where stored pixel (i, j) is shown under a rotation code.
void Displayed(int code, int i, int j, int *row, int *col)
{
    // Code 1 is a quarter turn clockwise (stored (0, 0) goes to row 0, column 2), code 2 a half
    // turn, and code 3 a quarter turn the other way (stored (0, 0) goes to row 3, column 0). The
    // tests compare the image code against this separate statement of the mapping.
    switch (code) {
    case 0: *row = i; *col = j; break;
    case 1: *row = j; *col = kH - 1 - i; break;
    case 2: *row = kH - 1 - i; *col = kW - 1 - j; break;
    default: *row = kW - 1 - j; *col = i; break;
    }
}
}  // namespace

TEST(ImageDisplay, RotationsAndMirrorRealisedAndReadBack)
{
    for (bool mirrored : {false, true})
        for (int code = 0; code < 4; ++code) {
            SCOPED_TRACE(std::to_string(code) + (mirrored ? " mirrored" : ""));
            CMemoryReader *source = FourByThree();
            CImageOwnerStdy owner({source});
            // The mirror is set on the owner but the rotation on the image; the realised copy has
            // to combine the two.
            owner.m_Flip = mirrored;
            source->SetRotation(code);
            const bool quarter = code == 1 || code == 3;
            EXPECT_EQ(source->GetDispWidth(), quarter ? kH : kW);
            EXPECT_EQ(source->GetDispHeight(), quarter ? kW : kH);

            CImageTemp shown;
            ASSERT_EQ(shown.Realize(source), 0);
            const int w = shown.GetWidth(), h = shown.GetHeight();
            ASSERT_EQ(w, quarter ? kH : kW);
            ASSERT_EQ(h, quarter ? kW : kH);
            // No stored pixel holds -1, so a place that the mapping left unfilled would fail the
            // comparison.
            std::vector<int> want(static_cast<size_t>(w * h), -1);
            for (int i = 0; i < kH; ++i)
                for (int j = 0; j < kW; ++j) {
                    int r = 0, c = 0;
                    Displayed(code, i, j, &r, &c);
                    // The mirror comes after the rotation and runs across the shown width, which
                    // is 3 for quarter turns. With code 1, stored (2, 0) is shown at (0, 0) and
                    // then moves to column 2, so want[2] is 20.
                    if (mirrored)
                        c = w - 1 - c;
                    want[static_cast<size_t>(r * w + c)] = 10 * i + j;
                }
            EXPECT_EQ(Pixels(shown), want);
        }
    // Rotation 1: shown 3 wide and 4 high, the top-left pixel is stored row 2, column 0.
    CMemoryReader *source = FourByThree();
    CImageOwnerStdy owner({source});
    source->SetRotation(1);
    CImageTemp shown;
    shown.Realize(source);
    EXPECT_EQ(shown.GetPixelValue(0), 20);
    EXPECT_EQ(Failure([&] { source->SetRotation(4); }), "We don't handle this rotation");
}

TEST(ImageDisplay, ClipsMapBackToTheStoredPixels)
{
    for (bool mirrored : {false, true})
        for (int code = 0; code < 4; ++code) {
            SCOPED_TRACE(std::to_string(code) + (mirrored ? " mirrored" : ""));
            CMemoryReader *image = FourByThree();
            CImageOwnerStdy owner({image});
            owner.m_Flip = mirrored;
            image->SetRotation(code);
            // The rectangle goes in as displayed coordinates and is rewritten in place as stored
            // ones. Bottom and right are exclusive, so the whole image comes back as 0, 0, 3, 4
            // whatever the rotation and mirror.
            ImageRect whole = image->WholeDisplayedImage();
            image->m_UnRotateClip(whole);
            EXPECT_EQ(whole, (ImageRect{0, 0, kH, kW}));
        }
    // A part of the displayed image maps to the stored pixels shown there.
    for (int code = 0; code < 4; ++code) {
        SCOPED_TRACE(code);
        CMemoryReader *image = FourByThree();
        CImageOwnerStdy owner({image});
        image->SetRotation(code);
        // Two rows by one column, which fits both the 4 x 3 and the 3 x 4 display. Under code 1 it
        // covers stored row 1, columns 1 and 2, so it must map to 1, 1, 2, 3.
        const ImageRect part{1, 1, 3, 2};
        // The starting values lie outside the image, so the first pixel found inside the part
        // replaces all four.
        int top = 99, left = 99, bottom = -1, right = -1;
        for (int i = 0; i < kH; ++i)
            for (int j = 0; j < kW; ++j) {
                int r = 0, c = 0;
                Displayed(code, i, j, &r, &c);
                if (r >= part.top && r < part.bottom && c >= part.left && c < part.right) {
                    top = std::min(top, i);
                    left = std::min(left, j);
                    bottom = std::max(bottom, i + 1);
                    right = std::max(right, j + 1);
                }
            }
        ImageRect mapped = part;
        image->m_UnRotateClip(mapped);
        EXPECT_EQ(mapped, (ImageRect{static_cast<std::int16_t>(top), static_cast<std::int16_t>(left),
                                     static_cast<std::int16_t>(bottom), static_cast<std::int16_t>(right)}));
    }
}

TEST(ImageDisplay, ClipRectangleAndExtremes)
{
    CMemoryReader *image = FourByThree();
    CImageOwnerStdy owner({image});
    image->SetRotation(1);
    // A clip is given in displayed coordinates: rotation 1 shows 4 rows of 3 columns, so this is
    // the whole image.
    image->SetClip(ImageRect{0, 0, 4, 3});
    int lo = 0, hi = 0, clo = 0, chi = 0;
    image->GetMinMax(&lo, &hi);
    image->GetMinMaxUseClip(&clo, &chi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 23);
    EXPECT_EQ(clo, lo);
    EXPECT_EQ(chi, hi);
    // Each rectangle breaks one bound: a negative top, a right edge past the 3 shown columns, a
    // bottom past the 4 shown rows.
    for (ImageRect bad : {ImageRect{-1, 0, 4, 3}, ImageRect{0, 0, 4, 4}, ImageRect{0, 0, 5, 3}})
        EXPECT_EQ(Failure([&] { image->SetClip(bad); }), "Invalid Clip Rectangle");
    // The displayed rows 1..2 of rotation 1 are stored columns 1..2.
    image->SetClip(ImageRect{1, 0, 3, 3});
    // Those pixels hold 1, 2, 11, 12, 21 and 22, so the clip's extremes differ from the whole
    // image's 0 and 23.
    image->GetMinMaxUseClip(&clo, &chi);
    EXPECT_EQ(clo, 1);
    EXPECT_EQ(chi, 22);

    struct Case {
        std::int16_t value;
        // In a flat image the minimum is the value itself; for 0 and -3 the maximum is put one
        // higher, while 7 keeps 7 for both.
        int lo, hi;
    } constants[] = {{0, 0, 1}, {7, 7, 7}, {-3, -3, -2}};
    for (const Case &c : constants) {
        std::unique_ptr<CMemoryReader> flat(Image16(2, 2, 1, {c.value, c.value, c.value, c.value}));
        flat->GetMinMax(&lo, &hi);
        EXPECT_EQ(lo, c.lo) << c.value;
        EXPECT_EQ(hi, c.hi) << c.value;
    }
    // Colour: fixed extremes, no pixel read.
    std::unique_ptr<CColourReader> colour(new CColourReader(1, 1, 1, {9, 9, 9}));
    colour->GetMinMax(&lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 765);
    EXPECT_EQ(colour->m_RGBBuf, nullptr);
    // Summed frames of a gated image have extremes of their own.
    std::unique_ptr<CMemoryReader> gated(Image16(2, 1, 2, {1, 2, 30, 40}));
    // Frame -1 selects the sum of the frames: 1 + 30 = 31 and 2 + 40 = 42.
    gated->SetSelectedFrame(-1);
    gated->GetMinMax(&lo, &hi);
    EXPECT_EQ(lo, 31);
    EXPECT_EQ(hi, 42);
    // With a single frame selected the extremes still span all frames: 40 comes from the second
    // frame, though the first is selected.
    gated->SetSelectedFrame(0);
    gated->GetMinMax(&lo, &hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 40);
}

TEST(ImageDisplay, ContrastWindow)
{
    // Extremes 0 and 1000.
    std::unique_ptr<CMemoryReader> image(Image16(2, 1, 1, {0, 1000}));
    image->AdjustContrast(0.2f, 0.8f, 1);  // no window yet: kept as pending fractions
    EXPECT_EQ(image->m_WinLower, 0);
    EXPECT_EQ(image->m_WinUpper, 0);
    EXPECT_FLOAT_EQ(image->m_PendLower, 0.2f);
    // Mode 2 takes absolute values, which gives the image the window that the cases below start
    // from.
    image->AdjustContrast(0, 1000, 2);
    struct Case {
        float lower, upper;
        int mode, winLower, winUpper;
    } cases[] = {
        {0.2f, 0.8f, 1, 200, 800},
        {0.8f, 0.2f, 1, 200, 800},   // swapped: the same window
        {0.5f, 1.0f, 0, 500, 800},   // fractions of the present window 200..800
        {10.4f, 20.6f, 2, 10, 21},   // absolute values
    };
    // The cases share one image and depend on their order. The third takes its fractions from the
    // window the second left: 200 + 0.5 x 600 = 500 and 200 + 1.0 x 600 = 800. The last shows
    // rounding to the nearest integer, 20.6 to 21.
    for (const Case &c : cases) {
        image->AdjustContrast(c.lower, c.upper, static_cast<std::int16_t>(c.mode));
        EXPECT_EQ(image->m_WinLower, c.winLower) << c.lower << " " << c.upper << " " << c.mode;
        EXPECT_EQ(image->m_WinUpper, c.winUpper) << c.lower << " " << c.upper << " " << c.mode;
    }
    EXPECT_EQ(Failure([&] { image->AdjustContrast(-1, -1, 1); }), "CImage: invalid up/lo");
    image->SetContrastFlag(false);
    image->AdjustContrast(0, 5, 2);
    // With the contrast flag off the call changes nothing: 21 is still the upper end set by the
    // last case.
    EXPECT_EQ(image->m_WinUpper, 21);
}

TEST(ImageDisplay, SixteenBitRowPackedIntoBytes)
{
    // One 16-bit signed row: below, at and inside the window 100..1100, then at and above its top.
    std::unique_ptr<CMemoryReader> image(Image16(7, 1, 1, {-100, 100, 101, 500, 1099, 1100, 30000}));
    void *row = image->GetImage(0);
    image->AdjustContrast(100, 1100, 2);
    // An identity table makes each output byte show the index computed for it, (value - 100) >> 2
    // inside the window: 101 gives 0, 500 gives 100 and 1099 gives 249. Values at or below 100
    // give m_PackLow, and those at or above 1100 give m_PackHigh.
    for (int i = 0; i < 256; ++i)
        image->m_PackLut[i] = static_cast<std::uint8_t>(i);
    image->m_PackShift = 2;
    image->m_PackLow = 1;
    image->m_PackHigh = 254;
    std::uint8_t out[10] = {};
    image->m_PackOut = out;
    // Seven pixels written from offset 2 fill out[2] to out[8]; the zeros at both ends show that
    // nothing is written outside them.
    image->m_PackOutOffset = 2;
    image->m_PackInPos = 0;
    image->m_PackBuf(row);
    EXPECT_EQ(std::vector<int>(out, out + 10), (std::vector<int>{0, 0, 1, 1, 0, 100, 249, 254, 254, 0}));
    EXPECT_EQ(image->m_PackInPos, 7);
    // Unsigned 16-bit pixels are read unsigned.
    std::unique_ptr<CMemoryReader> wide(ImageU16(1, 1, 1, {60000}));
    void *one = wide->GetImage(0);
    // Read as signed, 60000 would be -5536 and fall below the window; read unsigned it lies above
    // 50000 and gives m_PackHigh.
    wide->AdjustContrast(0, 50000, 2);
    wide->m_PackHigh = 200;
    wide->m_PackOut = out;
    wide->m_PackOutOffset = 0;
    wide->m_PackBuf(one);
    EXPECT_EQ(out[0], 200);
    // The display copy covers every pixel.
    const std::uint8_t *packed = image->GetPackBuf();
    ASSERT_NE(packed, nullptr);
    EXPECT_TRUE(image->HasPackBuf());
    // A new rotation drops the display copy, so it has to be asked for again afterwards.
    image->SetRotation(1);
    EXPECT_FALSE(image->HasPackBuf());
}

TEST(ImageDisplay, ScalingWidensWhenValuesWouldNotFit)
{
    std::unique_ptr<CMemoryReader> bytes(Image8(2, 1, 1, {200, 10}));
    bytes->GetImage(0);
    // 200 x 2 = 400 does not fit in 8 bits, so the whole image widens to 16, including the 10 that
    // would have fitted.
    bytes->ScaleImage(2, 0);
    EXPECT_EQ(bytes->GetDepth(), 16);
    EXPECT_EQ(Pixels(*bytes), (std::vector<int>{400, 20}));

    std::unique_ptr<CMemoryReader> same(Image8(2, 1, 1, {200, 10}));
    same->GetImage(0);
    // A factor this close to 1 with an offset this close to 0 leaves both depth and pixels as they
    // were.
    same->ScaleImage(1.0005f, 0.005f);
    EXPECT_EQ(same->GetDepth(), 8);
    EXPECT_EQ(Pixels(*same), (std::vector<int>{200, 10}));

    std::unique_ptr<CMemoryReader> gated(Image8(1, 1, 4, {200, 2, 3, 4}));
    gated->SetSelectedFrame(0);
    gated->GetImage(0);
    // The same doubling of 200 needs a wider pixel, but an image of several frames refuses to
    // widen and throws.
    EXPECT_EQ(Failure([&] { gated->ScaleImage(2, 0); }), "Can't increase depth of gated data for scaling");

    // Signed pixels keep negative results; unsigned ones stop at 0.
    std::unique_ptr<CMemoryReader> shorts(Image16(2, 1, 1, {10, -20}));
    shorts->GetImage(0);
    // The factor is applied before the offset: 10 x 1.5 - 30 = -15 and -20 x 1.5 - 30 = -60.
    shorts->ScaleImage(1.5f, -30);
    EXPECT_EQ(Pixels(*shorts), (std::vector<int>{-15, -60}));
    // The fit is judged at both extremes: a low signed minimum widens too.
    std::unique_ptr<CMemoryReader> low(Image16(2, 1, 1, {-20000, 1000}));
    low->GetImage(0);
    // The maximum becomes 2000, which fits in 16 bits; only the minimum, -40000, is below -32768
    // and forces 32 bits.
    low->ScaleImage(2, 0);
    EXPECT_EQ(low->GetDepth(), 32);
    EXPECT_EQ(Pixels(*low), (std::vector<int>{-40000, 2000}));
    std::unique_ptr<CMemoryReader> words(ImageU16(2, 1, 1, {10, 40}));
    words->GetImage(0);
    words->ScaleImage(0.5f, 1);
    EXPECT_EQ(Pixels(*words), (std::vector<int>{6, 21}));
}

TEST(ImageDisplay, RealisedClipAndRotationFailures)
{
    CMemoryReader *source = FourByThree();
    CImageOwnerStdy owner({source});
    // Rows 1 and 2 by columns 1 and 2, as bottom and right are exclusive; the realised copy holds
    // just these four pixels.
    source->SetClip(ImageRect{1, 1, 3, 3});
    CImageTemp part;
    ASSERT_EQ(part.Realize(source), 0);
    EXPECT_EQ(part.GetWidth(), 2);
    EXPECT_EQ(part.GetHeight(), 2);
    EXPECT_EQ(Pixels(part), (std::vector<int>{11, 12, 21, 22}));

    // Each rotation code reports its own category, so the exception tells which turn was refused.
    struct Case {
        int code;
        const char *message, *category;
    } cases[] = {{1, "Ivalid image depth", "Applying +90 rotation"},
                 {2, "Invalid image depth", "Applying Rotation"},
                 {3, "Invalid image depth", "Applying -90 rotation"}};
    for (const Case &c : cases) {
        CImageTemp odd;
        odd.ICImageTemp(0, nullptr, 2, 2, 24, 0, 0, 1);
        odd.GetImage(0);
        odd.SetRotation(c.code);
        CBrondiException *e = Caught([&] { odd.m_DoRawRotation(); });
        // This must stop the test on null, as the lines below use the pointer.
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->GetMessageList()[0], c.message);
        EXPECT_STREQ(e->GetCategoryList()[0], c.category);
        // The caught exception is the test's to release; the EXPECT checks above do not return
        // early, so this line is reached even when one fails.
        e->Delete();
    }
    CImageTemp odd;
    odd.ICImageTemp(0, nullptr, 2, 2, 24, 0, 0, 1);
    odd.GetImage(0);
    EXPECT_EQ(Failure([&] { odd.m_DoRawMirror(); }), "Invalid image depth");
}
