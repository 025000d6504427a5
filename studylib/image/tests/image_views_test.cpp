// Memory images, image addresses and the orthogonal views filled from a
// stack of slices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ImageAd.h"
#include "ImageTestSupport.h"
#include "OrthView.h"

namespace {
// Three different sizes, so that a mix-up of slices, rows and columns changes the result.
constexpr int kSlices = 5, kRowLength = 4, kRows = 3;

// Before 250 is taken off, the digits name the place: slice 3, row 2, column 1 gives 321 - 250 =
// 71. No two pixels share a value, so a misplaced one shows.
int SliceValue(int s, int r, int c) { return 100 * s + 10 * r + c - 250; }  // negative for the first slices
// Real slices: fractions, negative values and a tiny value no integer keeps.
float RealSliceValue(int s, int r, int c) { return r == 2 && c == 3 ? 1.5e-7f : SliceValue(s, r, c) / 4.0f - 0.125f; }

// A study of five 4 x 3 signed 16-bit slices whose views the test configures.
struct SliceStudy {
    // The destructor deletes only this pointer; the views and slices are attached to the study by
    // the constructor and are not deleted separately.
    CImageOwnerStdy *study;
    COrthView *views;

    // The sizes and counts are all set by hand, so they have to match the arrays filled below.
    // firstCol and firstRow say how far into a view the stack of slices begins.
    SliceStudy(int orientation, int order, int vertRows, int vertCols, int firstCol, int horzRows, int firstRow,
               int viewDepth = 16, bool realSlices = false)
    {
        std::vector<CImage *> slices;
        for (int s = 0; s < kSlices; ++s) {
            std::vector<std::int16_t> v;
            std::vector<float> f;
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kRowLength; ++c) {
                    v.push_back(static_cast<std::int16_t>(SliceValue(s, r, c)));
                    f.push_back(RealSliceValue(s, r, c));
                }
            slices.push_back(realSlices ? new CMemoryReader(kRowLength, kRows, 32, 1, BytesOf(f), false, true)
                                        : Image16(kRowLength, kRows, 1, v));
        }
        study = new CImageOwnerStdy(slices);
        views = new COrthView;
        // Study and views point at each other: GetImage on the study finds the views through
        // m_OrthView, and m_Study leads back.
        study->m_OrthView = views;
        views->m_Study = study;
        for (CImage *slice : slices)
            views->m_Slices.Add(slice);
        views->m_NumSlices = kSlices;
        views->m_SliceRowLength = kRowLength;
        views->m_SliceRows = kRows;
        views->m_Orientation = orientation;
        views->m_SliceOrder = order;
        views->m_VertRows = vertRows;
        views->m_VertCols = vertCols;
        views->m_VertFirstCol = static_cast<std::int16_t>(firstCol);
        views->m_HorzRows = horzRows;
        views->m_HorzCols = kRowLength;
        views->m_HorzFirstRow = static_cast<std::int16_t>(firstRow);
        views->m_ViewDepth = viewDepth;
        // The rectangle takes its end row before its end column.
        views->m_VertClip = ImageRect{0, 0, static_cast<std::int16_t>(vertRows), static_cast<std::int16_t>(vertCols)};
        views->m_HorzClip = ImageRect{0, 0, static_cast<std::int16_t>(horzRows), kRowLength};
        // One vertical view for each slice column. slices[0] serves as the template, so real
        // slices produce real views.
        for (int c = 0; c < kRowLength; ++c) {
            auto *image = new CImageTemp;
            image->ICImageTemp(c, slices[0], vertRows, vertCols, viewDepth, 0, CImageTemp::kVerticalView, 1);
            views->m_VertImages.Add(image);
        }
        // One horizontal view for each slice row, as wide as a slice.
        for (int r = 0; r < kRows; ++r) {
            auto *image = new CImageTemp;
            image->ICImageTemp(r, slices[0], horzRows, kRowLength, viewDepth, 0, CImageTemp::kHorizontalView, 1);
            views->m_HorzImages.Add(image);
        }
        views->m_NumVert = kRowLength;
        views->m_NumHorz = kRows;
    }
    ~SliceStudy() { delete study; }

    // In the address, 1 selects the vertical views and 2 the horizontal ones; n is the image
    // within that stack.
    CImage *Vertical(int n) { return study->GetImage(CImageAd(-1, 1, n, 0)); }
    CImage *Horizontal(int n) { return study->GetImage(CImageAd(-1, 2, n, 0)); }
};

// Position of a slice along the stack: with order 1 slice 0 comes first, otherwise it comes last,
// at 4.
int Place(int s, int order) { return order == 1 ? s : kSlices - 1 - s; }
}  // namespace

TEST(ImageViews, MemoryImages)
{
    CImageTemp image;
    // Two frames of 64 x 64 pixels of 2 bytes take 8192 bytes each, so frame 1 starts at byte
    // 8192, and both start out as zeros.
    image.ICImageTemp(3, nullptr, 64, 64, 16, 0, 0, 2);
    EXPECT_EQ(image.GetImageIndex(), 3);
    EXPECT_EQ(image.GetSelectedFrame(), FRAME_KEEP_CURRENT);
    EXPECT_EQ(image.GetFrameSize(), 8192);
    void *second = image.GetImage(1);
    ASSERT_NE(image.GetRawBuffer(), nullptr);
    EXPECT_EQ(second, image.GetRawBuffer() + 8192);
    EXPECT_EQ(std::vector<std::uint8_t>(image.GetRawBuffer(), image.GetRawBuffer() + 16384),
              std::vector<std::uint8_t>(16384, 0));
    EXPECT_FALSE(image.IsUnsigned());

    // The template lends its owner and kind of pixels.
    std::unique_ptr<CMemoryReader> real(ImageF(1, 1, 1, {0}));
    CImageTemp like;
    like.ICImageTemp(0, real.get(), 2, 2, 32, 0, 0, 0);
    EXPECT_TRUE(like.IsFloat());
    // The frame count passed above was 0 and is taken as 1.
    EXPECT_EQ(like.GetNumFrames(), 1);
    const std::uint8_t *rgb = like.GetImageRGB(0);
    ASSERT_NE(rgb, nullptr);
    // The frame size is now 48, three times the 2 * 2 * 4 = 16 bytes of the pixels.
    EXPECT_EQ(like.GetFrameSize(), 3 * 16);
    EXPECT_EQ(like.m_RGBMade, 1);

    CImageTemp none;
    // Setting up an image with 0 rows is accepted; the error comes when its pixels are requested.
    none.ICImageTemp(0, nullptr, 0, 5, 16, 0, 0, 1);
    EXPECT_EQ(Failure([&] { none.GetImage(0); }), "Can't calculate image size");
    EXPECT_EQ(Failure([&] { none.GetImageRGB(0); }), "Can't calculate image size");
}

TEST(ImageViews, FillsOfFiveSlicesInBothOrders)
{
    for (int orientation : {0, 1})
        for (int order : {1, 0}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + " order " + std::to_string(order));
            // Vertical view: 7 x 3 for orientation 1 (slices down the rows), 3 x 7 for 0.
            const int vertRows = orientation == 1 ? 7 : kRows, vertCols = orientation == 1 ? kRows : 7;
            SliceStudy s(orientation, order, vertRows, vertCols, 1, 6, 1);
            for (int c = 0; c < kRowLength; ++c) {
                CImage *view = s.Vertical(c);
                view->GetImage(0);
                // Starts as zeros because the view is longer than the stack: five slices fill
                // positions 1 to 5 of 7, and the border on both sides has to stay 0.
                std::vector<int> want(static_cast<size_t>(vertRows * vertCols), 0);
                for (int sl = 0; sl < kSlices; ++sl)
                    for (int i = 0; i < kRows; ++i) {
                        const int p = Place(sl, order);
                        const int r = orientation == 1 ? 1 + p : i;
                        // Orientation 0 lays the stack out from the right, with the offset taken
                        // from the right edge as well: position 0 goes to column 7 - 1 - 0 - 1 = 5
                        // and position 4 to column 1.
                        const int col = orientation == 1 ? i : vertCols - 1 - p - 1;
                        want[static_cast<size_t>(r * vertCols + col)] = SliceValue(sl, i, c);
                    }
                EXPECT_EQ(Pixels(*view), want) << "column " << c;
            }
            for (int r = 0; r < kRows; ++r) {
                CImage *view = s.Horizontal(r);
                view->GetImage(0);
                // Orientation 0 also takes the slice rows from the bottom, so view 0 shows row 2.
                const int sliceRow = orientation == 0 ? kRows - r - 1 : r;
                std::vector<int> want(6 * kRowLength, 0);
                for (int sl = 0; sl < kSlices; ++sl)
                    for (int i = 0; i < kRowLength; ++i)
                        want[static_cast<size_t>((1 + Place(sl, order)) * kRowLength + i)] = SliceValue(sl, sliceRow, i);
                EXPECT_EQ(Pixels(*view), want) << "row " << r;
            }
        }
    // With slice order other than 1, slice 0 lands at position 4.
    SliceStudy reversed(1, 0, 7, kRows, 1, 6, 1);
    CImage *view = reversed.Vertical(0);
    view->GetImage(0);
    EXPECT_EQ(view->GetPixelValue((1 + 4) * kRows), SliceValue(0, 0, 0));
}

TEST(ImageViews, PositionsOutsideTheImagesAreRefused)
{
    // Four view rows hold the first col offset plus only three slices; the
    // vertical first column past the view, and a column past the slices.
    SliceStudy s(1, 1, 4, kRows, 1, 3, 2);
    CImage *view = s.Vertical(1);
    view->GetImage(0);
    std::vector<int> want(4 * kRows, 0);
    for (int sl = 0; sl < 3; ++sl)
        for (int i = 0; i < kRows; ++i)
            want[static_cast<size_t>((1 + sl) * kRows + i)] = SliceValue(sl, i, 1);
    EXPECT_EQ(Pixels(*view), want);
    CImage *horizontal = s.Horizontal(0);  // rows 2.. of a 3-row view: only the first slice fits
    horizontal->GetImage(0);
    for (int i = 0; i < kRowLength; ++i)
        EXPECT_EQ(horizontal->GetPixelValue(2 * kRowLength + i), SliceValue(0, 0, i));

    // Nothing is read past the slices or written past the view.
    CImageTemp target;
    target.ICImageTemp(0, nullptr, 4, kRows, 16, 0, 0, 1);
    target.GetImage(0);
    // Three bad positions in turn: column 7 of slices that are 4 wide, a start far beyond the
    // view, and a start of -9, which puts even the last slice at -9 + 4 = -5. The target's zeros
    // have to survive all three.
    s.views->GetVertImagePixels(kRowLength + 3, &target, 0);
    s.views->m_VertFirstCol = 30000;
    s.views->GetVertImagePixels(0, &target, 0);
    s.views->m_HorzFirstRow = -9;
    s.views->GetHorzImagePixels(0, &target, 0);
    EXPECT_EQ(Pixels(target), std::vector<int>(4 * kRows, 0));
}

TEST(ImageViews, StacksBlankImagesAndFailures)
{
    SliceStudy s(1, 1, 7, kRows, 1, 6, 1);
    CImage *blank = nullptr;
    // An index outside the stack gives a shared blank image and not null; its own index of -1
    // tells it apart from the stack's views.
    s.views->GetVertImage(12, &blank, 0);
    ASSERT_NE(blank, nullptr);
    CImage *again = nullptr;
    s.views->GetVertImage(-3, &again, 0);
    EXPECT_EQ(again, blank);
    blank->GetImage(0);
    EXPECT_EQ(Pixels(*blank), std::vector<int>(7 * kRows, 0));
    EXPECT_EQ(blank->GetImageIndex(), -1);
    EXPECT_EQ(Failure([&] { s.views->m_GetNullImage(3); }), "Unknown view requested.");

    int v = 0, h = 0;
    s.views->GetStackSizes(&v, &h);
    EXPECT_EQ(v, kRowLength);
    EXPECT_EQ(h, kRows);
    CImage *first = nullptr;
    s.views->GetVertImage(0, &first, 0);
    EXPECT_EQ(first->GetClip(), s.views->m_VertClip);
    first->GetImage(0);
    first->GetPackBuf();
    s.views->FreePackBufs();
    EXPECT_FALSE(first->HasPackBuf());
    void *pixels = first->GetCurrentBuffer();
    s.views->GetVertImage(0, &first, -1);  // of one frame, 0 and -1 are the same frame
    EXPECT_EQ(first->GetCurrentBuffer(), pixels);
    CImageTemp *gated = new CImageTemp;
    gated->ICImageTemp(0, nullptr, 6, kRowLength, 16, 0, 0, 3);
    gated->GetImage(1);
    // Puts the image on frame 1, so that the request for frame 2 below is a real change.
    gated->SetSelectedFrame(1);
    s.views->m_HorzImages.Add(gated);
    // Without the raised count, index 3 would lie outside the stack and give the blank image.
    s.views->m_NumHorz = kRows + 1;
    CImage *got = nullptr;
    s.views->GetHorzImage(kRows, &got, 2);  // another frame: the working buffers go
    EXPECT_EQ(got, gated);
    EXPECT_EQ(gated->GetCurrentBuffer(), nullptr);
    EXPECT_NE(gated->GetRawBuffer(), nullptr);
    EXPECT_EQ(gated->GetSelectedFrame(), 2);
    EXPECT_EQ(gated->GetClip(), s.views->m_HorzClip);

    CImageTemp target;
    target.ICImageTemp(0, nullptr, 6, kRowLength, 16, 0, 0, 1);
    // Creates the buffer first, so that the null checked at the end is the work of the failed
    // call.
    target.GetImage(0);
    s.views->m_Orientation = 2;
    EXPECT_EQ(Failure([&] { s.views->GetHorzImagePixels(0, &target, 0); }), "Unknown patient orientation");
    EXPECT_EQ(target.GetCurrentBuffer(), nullptr);  // the target's working buffers were dropped
}

TEST(ImageViews, ThirtyTwoBitViewsKeepTheSign)
{
    SliceStudy s(1, 1, 7, kRows, 1, 6, 1, 32);
    CImage *view = s.Horizontal(0);
    view->GetImage(0);
    EXPECT_EQ(view->GetPixelType(), kPixS32);
    // Row 1 holds slice 0, whose first value is -250; widening its 16 bits without the sign would
    // give 65286.
    EXPECT_EQ(view->GetPixelValue(1 * kRowLength), SliceValue(0, 0, 0));
    EXPECT_LT(view->GetPixelValue(1 * kRowLength), 0);
}

// 32-bit real slices go into a 32-bit view as they are: bit for bit.
TEST(ImageViews, RealSlicesKeepTheirBitsInThirtyTwoBitViews)
{
    SliceStudy s(1, 1, 7, kRows, 1, 6, 1, 32, true);
    for (int n = 0; n < kRows; ++n) {
        CImage *view = s.Horizontal(n);
        view->GetImage(0);
        // The view takes its kind of pixels from the template slice; 32 bits alone could also mean
        // integers.
        ASSERT_TRUE(view->IsFloat());
        const auto *pixels = static_cast<const std::uint8_t *>(view->m_CurBuf);
        for (int slice = 0; slice < kSlices; ++slice) {
            for (int c = 0; c < kRowLength; ++c) {
                // Going through integers would lose the fractions, such as -62.625 at the very
                // first pixel, and would turn 1.5e-7 into 0.
                const float want = RealSliceValue(slice, n, c);
                float got;
                // The offset is in bytes, 4 for each pixel, and the added 1 skips the empty row in
                // front of the stack.
                std::memcpy(&got, pixels + 4 * ((1 + slice) * kRowLength + c), 4);
                // Compares the bytes, because EXPECT_FLOAT_EQ would let a slightly different value
                // pass.
                EXPECT_EQ(std::memcmp(&got, &want, 4), 0) << "slice " << slice << " column " << c << ": " << got;
            }
        }
    }
}
