// Kernels applied at load, pixel arithmetic, histograms and equalisation.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "Histogram.h"
#include "ImageTestSupport.h"
#include "../../core/tests/support/TempFolder.h"

// Puts images of a few pixels through the load-time kernels, the pixel operators and the
// histogram, and compares the results with numbers that can be worked out by hand. A kernel has to
// be set before GetImage, because the load is what applies it. Arithmetic and equalisation go the
// other way round: they change the pixels that GetImage has already selected. CHistogram is
// checked on plain arrays first and then through MakeHistogram. The tests build their own images,
// so no pixels pass from one to the next.
TEST(ImageFilters, RowKernelAtLoad)
{
    // The first tap weighs the pixel itself and the second its neighbours on both sides: 0.5 * 100
    // = 50 in the middle, 0.25 * 100 = 25 at either end.
    const float taps[] = {0.5f, 0.25f, 0.25f};
    std::unique_ptr<CMemoryReader> image(Image16(3, 1, 1, {0, 100, 0}));
    image->SetFiltX(taps, 3);
    image->GetImage(0);
    EXPECT_EQ(Pixels(*image), (std::vector<int>{25, 50, 25}));
    image->GetImage(-1);  // a later selection filters nothing more
    EXPECT_EQ(Pixels(*image), (std::vector<int>{25, 50, 25}));

    // The column kernel runs down each column.
    std::unique_ptr<CMemoryReader> column(Image16(1, 3, 1, {0, 100, 0}));
    column->SetFiltY(taps, 3);
    column->GetImage(0);
    EXPECT_EQ(Pixels(*column), (std::vector<int>{25, 50, 25}));

    // Negative sums become 0.
    const float edge[] = {1.0f, -1.0f};
    // Neighbours past the end of a row add nothing: pixel 0 is 100 - 0 = 100, while pixel 1 is 0 -
    // 100 - 100 = -200 and is stored as 0.
    std::unique_ptr<CMemoryReader> sharp(Image16(3, 1, 1, {100, 0, 100}));
    sharp->SetFiltX(edge, 2);
    sharp->GetImage(0);
    EXPECT_EQ(Pixels(*sharp), (std::vector<int>{100, 0, 100}));

    // 1 or 2049 taps remove the kernel and drop the loaded pixels.
    for (int count : {1, 2049}) {
        std::vector<float> many(2049, 1.0f);
        // The loaded pixels already carry the old kernel, so they have to go with it; the GetImage
        // below reads the source afresh.
        image->SetFiltX(many.data(), count);
        EXPECT_EQ(image->GetFiltXCount(), 0);
        EXPECT_EQ(image->GetRawBuffer(), nullptr);
        image->GetImage(0);
        EXPECT_EQ(Pixels(*image), (std::vector<int>{0, 100, 0}));
    }
}

TEST(ImageFilters, SmallRangesAreStretchedBeforeFiltering)
{
    // This kernel leaves pixels alone, so a changed value can only come from the stretch. Ranges
    // of 20 and 40 are scaled to 100, by 5 and by 2.5, while a range of 50 stays, whether it
    // starts at 0 or at 10.
    const float identity[] = {1.0f, 0.0f};
    struct Case {
        std::int16_t low, high;
        int wantHigh;
    } cases[] = {{0, 20, 100}, {0, 40, 100}, {0, 50, 50}, {10, 60, 60}};
    for (const Case &c : cases) {
        std::unique_ptr<CMemoryReader> image(Image16(2, 1, 1, {c.low, c.high}));
        image->SetFiltY(identity, 2);
        image->GetImage(0);
        EXPECT_EQ(image->GetPixelValue(1), c.wantHigh) << c.high;
    }
    // A range of 0 stretches nothing.
    std::unique_ptr<CMemoryReader> flat(Image16(2, 1, 1, {7, 7}));
    flat->SetFiltX(identity, 2);
    flat->GetImage(0);
    EXPECT_EQ(Pixels(*flat), (std::vector<int>{7, 7}));
    // Every frame of a gated image is filtered, and its sums follow.
    std::unique_ptr<CMemoryReader> gated(Image16(2, 1, 2, {0, 20, 0, 10}));
    // One factor serves the whole block: the range 0 to 20 gives 5, so the second pixels become
    // 100 and 50 and sum to 150. A factor for each frame would give 200.
    gated->SetFiltX(identity, 2);
    gated->GetImage(-1);
    EXPECT_EQ(Pixels(*gated), (std::vector<int>{0, 150}));
}

TEST(ImageFilters, FrameKernelWrapsRoundTheCycle)
{
    // taps[0] weighs the frame itself and taps[k] both frames k steps away, counted round the
    // cycle. First case, frame 0: 10 + 0.5 * (0 + 100) = 60. Second case, frame 0: 1 + (3 + 3) +
    // (1 + 1) + (3 + 3) = 15, so a short cycle counts the same frame several times. The narrow
    // ranges here are not stretched.
    struct Case {
        std::vector<float> taps;
        std::vector<std::int16_t> frames;
        std::vector<int> want;
    } cases[] = {
        {{1.0f, 0.5f}, {10, 0, 0, 100}, {60, 5, 50, 105}},  // frame 0's left neighbour is frame 3
        {{1, 1, 1, 1}, {1, 3}, {15, 13}},                     // a kernel longer than the cycle
        {{1.0f, -1.0f}, {0, 10, 0}, {0, 10, 0}},               // negative sums become 0 after each pair
    };
    for (const Case &c : cases) {
        const int frames = static_cast<int>(c.frames.size());
        std::unique_ptr<CMemoryReader> image(Image16(1, 1, frames, c.frames));
        image->SetFiltT(c.taps.data(), static_cast<int>(c.taps.size()));
        image->GetImage(0);
        std::vector<int> got;
        for (int f = 0; f < frames; ++f) {
            image->GetImage(static_cast<std::int16_t>(f));
            got.push_back(image->GetPixelValue(0));
        }
        EXPECT_EQ(got, c.want);
    }
}

TEST(ImageFilters, FilteringRefusesColourAndOddDepths)
{
    const float taps[] = {1.0f, 0.0f};
    struct Case {
        int depth;
        const char *message;
    } cases[] = {{24, "Attempt to filter rgb image"}, {12, "Attempt to filter unsupported pixel depth"}};
    for (const Case &c : cases) {
        CMemoryReader image(2, 1, c.depth, 1, std::vector<std::uint8_t>(8, 0));
        // The kernel is accepted at either depth; the refusal comes from m_FiltX, called here
        // directly without a load.
        image.SetFiltX(taps, 2);
        EXPECT_EQ(Failure([&] { image.m_FiltX(); }), c.message);
    }
}

TEST(ImageFilters, PixelArithmetic)
{
    auto make = [] { return std::unique_ptr<CMemoryReader>(Image16(3, 1, 1, {10, -5, 7})); };
    std::unique_ptr<CMemoryReader> other(Image16(3, 1, 1, {3, 4, 7}));
    other->GetImage(0);
    struct ImageCase {
        void (CImage::*op)(CImage *);
        std::vector<int> want;
    } images[] = {{&CImage::SetPix, {3, 4, 7}},    {&CImage::AddPix, {13, -1, 14}}, {&CImage::SubPix, {7, -9, 0}},
                  {&CImage::MaxPix, {10, 4, 7}},   {&CImage::MinPix, {3, -5, 7}}};
    for (const ImageCase &c : images) {
        // The operators overwrite the current pixels, so each case needs a fresh image.
        auto image = make();
        image->GetImage(0);
        (image.get()->*c.op)(other.get());
        EXPECT_EQ(Pixels(*image), c.want);
    }
    // Integer pixels round halves away from zero: -5 * 1.5 = -7.5 becomes -8, and 7 * 1.5 = 10.5
    // becomes 11.
    struct ConstCase {
        void (CImage::*op)(float);
        float c;
        std::vector<int> want;
    } constants[] = {{&CImage::AddConst, 2.5f, {13, -3, 10}}, {&CImage::MulConst, 1.5f, {15, -8, 11}},
                     {&CImage::DivConst, 4.0f, {3, -1, 2}},    {&CImage::MaxConst, 0.0f, {10, 0, 7}},
                     {&CImage::SetConst, -2.5f, {-3, -3, -3}}};
    for (const ConstCase &c : constants) {
        auto image = make();
        image->GetImage(0);
        (image.get()->*c.op)(c.c);
        EXPECT_EQ(Pixels(*image), c.want) << c.c;
    }
    // Real pixels keep real results.
    std::unique_ptr<CMemoryReader> real(ImageF(1, 1, 1, {1.5f}));
    real->GetImage(0);
    real->AddConst(0.25f);
    EXPECT_FLOAT_EQ(real->GetPixelValueF(0), 1.75f);

    // Another size, no image and division by 0 are refused; nothing changes.
    auto image = make();
    image->GetImage(0);
    // One differs only in width and the other only in height, so both dimensions have to be
    // compared.
    std::unique_ptr<CMemoryReader> small(Image16(2, 1, 1, {1, 2}));
    std::unique_ptr<CMemoryReader> tall(Image16(3, 2, 1, {1, 2, 3, 4, 5, 6}));
    for (CImage *bad : {static_cast<CImage *>(small.get()), static_cast<CImage *>(tall.get()),
                        static_cast<CImage *>(nullptr)}) {
        EXPECT_EQ(Failure([&] { image->AddPix(bad); }), "Invalid Image Object");
        EXPECT_EQ(Failure([&] { image->SetPix(bad); }), "Invalid Image Object");
    }
    EXPECT_EQ(Failure([&] { image->DivConst(0); }), "Can't divide by zero");
    EXPECT_EQ(Pixels(*image), (std::vector<int>{10, -5, 7}));
}

TEST(ImageFilters, HistogramBinsAndPercentiles)
{
    // The bin width doubles until at most 16383 bins are left: 16384 values need width 2, and
    // 100001 values need width 8, where the division drops the remainder and leaves 12500.
    // Reversed limits still give one bin.
    struct Case {
        int low, high, bins, width;
    } cases[] = {{0, 16383, 8192, 2}, {0, 16382, 16383, 1}, {-100, 100, 201, 1}, {0, 100000, 12500, 8}, {5, 2, 1, 1}};
    for (const Case &c : cases) {
        CHistogram h(c.low, c.high);
        EXPECT_EQ(h.GetNumBins(), c.bins) << c.high;
        EXPECT_EQ(h.GetBinWidth(), c.width) << c.high;
    }
    CHistogram empty(3, 9);
    EXPECT_EQ(empty.GetPercentile(50), 3);
    EXPECT_FLOAT_EQ(empty.GetCumFraction(5), 0.0f);

    CHistogram h(0, 9);
    const std::vector<std::int16_t> values = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, 10};  // two outside the bins
    h.AddToHist(values.data(), static_cast<int>(values.size()), 16, false, false);
    // The two outside values count in the total but in no bin. GetCumFraction adds the bins below
    // its value, so 4 gives 4 / 12 and not 5 / 12.
    EXPECT_EQ(h.GetTotal(), 12);
    EXPECT_EQ(h.GetBin(0), 1);
    EXPECT_FLOAT_EQ(h.GetCumFraction(0), 0.0f);
    EXPECT_FLOAT_EQ(h.GetCumFraction(4), 4.0f / 12);
    EXPECT_FLOAT_EQ(h.GetCumFraction(8), 8.0f / 12);
    EXPECT_FLOAT_EQ(h.GetCumFraction(9), 1.0f);  // the last bin and past it
    EXPECT_FLOAT_EQ(h.GetCumFraction(500), 1.0f);
    EXPECT_EQ(h.GetPercentile(50), 6);
    EXPECT_EQ(h.GetPercentile(0), 0);
    // The bins hold 10 of the 12 counts, so the full count is not reached inside them and the
    // answer is one past the top value.
    EXPECT_EQ(h.GetPercentile(100), 10);

    // Values by depth: bytes, r + g + b, reals toward zero.
    CHistogram byDepth(0, 800);
    const std::uint8_t rgb[] = {255, 255, 255, 1, 2, 3};
    byDepth.AddToHist(rgb, 2, 24, true, false);
    const float reals[] = {6.9f};
    byDepth.AddToHist(reals, 1, 32, false, true);
    EXPECT_EQ(byDepth.GetBin(765), 1);
    // Two sources meet in this bin: 1 + 2 + 3 from the second colour pixel, and 6.9 cut to 6.
    EXPECT_EQ(byDepth.GetBin(6), 2);
    EXPECT_EQ(Failure([&] { byDepth.AddToHist(rgb, 1, 12, true, false); }), "We don't handle this pixel depth");

    TempFolder dir("histogram");
    CHistogram wide(0, 20000);
    const std::uint16_t some[] = {3, 2, 19999};
    wide.AddToHist(some, 3, 16, true, false);
    wide.PrintHist(std::fopen(dir.file("hist.txt").c_str(), "w"));  // closes the stream
    wide.PrintHist(nullptr);
    std::ifstream in(dir.file("hist.txt"));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    // Empty bins are printed too. 20001 values at width 2 give 10000 lines, each with the lowest
    // value of its bin and the count, so 2 and 3 share the line of 2.
    ASSERT_EQ(lines.size(), 10000u);
    EXPECT_EQ(lines[1], "2\t2");
    EXPECT_EQ(lines[9999], "19998\t1");
}

TEST(ImageFilters, HistogramEqualisation)
{
    std::unique_ptr<CMemoryReader> image(Image16(8, 1, 1, {0, 0, 0, 0, 10, 20, 30, 40}));
    image->GetImage(0);
    // A pixel becomes the top value times the share of pixels below it: 10 has 4 of 8 below, so 40
    // * 4 / 8 = 20, and 20 gives 40 * 5 / 8 = 25. The top value counts as a full share and stays
    // 40.
    image->EqualizeHist(false);
    EXPECT_EQ(Pixels(*image), (std::vector<int>{0, 0, 0, 0, 20, 25, 30, 40}));

    std::unique_ptr<CMemoryReader> narrow(Image16(2, 1, 1, {10, 15}));
    narrow->GetImage(0);
    narrow->EqualizeHist(false);
    EXPECT_EQ(Pixels(*narrow), (std::vector<int>{10, 15}));

    // The image's histogram: raw frames, or the summed frames.
    std::unique_ptr<CMemoryReader> gated(Image16(2, 1, 2, {1, 2, 3, 4}));
    gated->GetImage(0);
    CHistogram raw(0, 10), summed(0, 10);
    // Frame 0 is selected, yet the raw histogram takes the pixels of both frames; the summed one
    // takes 1 + 3 and 2 + 4.
    gated->MakeHistogram(&raw, false);
    gated->MakeHistogram(&summed, true);
    EXPECT_EQ(raw.GetTotal(), 4);
    EXPECT_EQ(raw.GetBin(3), 1);
    EXPECT_EQ(summed.GetTotal(), 2);
    EXPECT_EQ(summed.GetBin(4), 1);
    EXPECT_EQ(summed.GetBin(6), 1);
}
