// Images, orthogonal views and the histogram on small in-memory images.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "BrondiException.h"
#include "Histogram.h"
#include "Image.h"
#include "ImageAd.h"
#include "OrthView.h"

namespace {
std::string MessageOf(CBrondiException *e)
{
    std::string m = e->GetMessageList()[0].GetString();
    e->Delete();
    return m;
}

// 3 x 2 pixels, two frames: frame 1 is frame 0 plus 100.
CImageTemp *TwoFrames()
{
    return CImageTemp::FromShorts(3, 2, 2, {0, 10, 20, 30, 40, 50, 100, 110, 120, 130, 140, 150});
}
}  // namespace

TEST(Histogram, BinsPercentilesAndFractions)
{
    CHistogram wide(0, 20000);
    EXPECT_EQ(wide.GetBinWidth(), 2);
    EXPECT_LT(wide.GetNumBins(), CHistogram::kMaxBins);
    CHistogram h(0, 9);
    EXPECT_EQ(h.GetCumFraction(5), 0.0f);  // nothing counted
    for (int v = 0; v < 10; ++v)
        h.Add(v);
    EXPECT_FLOAT_EQ(h.GetCumFraction(0), 0.0f);
    EXPECT_FLOAT_EQ(h.GetCumFraction(4), 0.4f);
    EXPECT_FLOAT_EQ(h.GetCumFraction(9), 1.0f);
    EXPECT_FLOAT_EQ(h.GetCumFraction(50), 1.0f);
    EXPECT_EQ(h.GetPercentile(0), 0);
    EXPECT_EQ(h.GetPercentile(50), 5);
    EXPECT_EQ(h.GetPercentile(100), 10);

    std::FILE *f = std::tmpfile();
    CHistogram small(3, 4);
    small.Add(4, 7);
    small.PrintHist(f);  // closes the file
    small.PrintHist(nullptr);
}

TEST(Image, FramesRangesAndClip)
{
    CImageTemp *image = TwoFrames();
    int lo = 0, hi = 0;
    image->GetMinMax(&lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 50);
    image->GetImage(1);
    image->GetMinMax(&lo, &hi);
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 150);
    image->GetImage(FRAME_ALL_SUMMED);
    image->GetMinMax(&lo, &hi);
    EXPECT_EQ(lo, 100);  // 0 + 100
    EXPECT_EQ(hi, 200);  // 50 + 150
    EXPECT_EQ(image->GetLoadCount(), 1);

    image->GetImage(0);
    image->SetClip(CRect(1, 0, 3, 1));  // x 1..2 of the first row
    image->GetMinMaxUseClip(&lo, &hi);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 20);
    image->SetClip(CRect(0, 1, 1, 2));
    image->GetMinMaxUseClip(&lo, &hi);
    EXPECT_EQ(lo, 30);
    EXPECT_EQ(hi, 30);

    EXPECT_TRUE(image->IsCurrentFrame(0));
    EXPECT_FALSE(image->IsCurrentFrame(-1));
    CImageTemp *single = CImageTemp::FromShorts(1, 1, 1, {5});
    EXPECT_TRUE(single->IsCurrentFrame(-1));  // 0 and -1 are one frame here
    try {
        image->GetImage(2);
        ADD_FAILURE();
    } catch (CBrondiException *e) {
        EXPECT_EQ(MessageOf(e), "Frame out of range");
    }
    delete single;
    delete image;
}

TEST(Image, FiltersAreAppliedOnceToTheFrameBuffer)
{
    CImageTemp *image = TwoFrames();
    const int pair[] = {1, 1};
    image->SetFiltX(pair, 2);
    const float *pixels = nullptr;
    image->GetFrameBuffer(&pixels, 0);
    // Each value averaged with its left neighbour (edge clamped).
    EXPECT_FLOAT_EQ(pixels[0], 0.0f);
    EXPECT_FLOAT_EQ(pixels[1], 5.0f);
    EXPECT_FLOAT_EQ(pixels[2], 15.0f);
    EXPECT_FLOAT_EQ(image->GetPixelValueF(4), 35.0f);

    image->SetFiltX(pair, 1);  // any other count clears the filter
    EXPECT_TRUE(image->GetFiltX().empty());
    EXPECT_FALSE(image->HasRawPixels());  // every buffer was freed
    const int time[] = {1, 1};
    image->SetFiltT(time, 2);
    image->GetFrameBuffer(&pixels, 1);
    EXPECT_FLOAT_EQ(pixels[0], 50.0f);  // frames 0 and 1 averaged
    try {
        image->GetPixelValueF(6);
        ADD_FAILURE();
    } catch (CBrondiException *e) {
        EXPECT_EQ(MessageOf(e), "Pixel index out of range");
    }
    delete image;
}

TEST(Image, RotationHistogramAndBuffers)
{
    CImageTemp *image = TwoFrames();
    image->GetPackBuf();
    EXPECT_TRUE(image->HasPackBuf());
    image->SetRotation(3);
    EXPECT_FALSE(image->HasPackBuf());
    EXPECT_EQ(image->GetRotation(), 3);
    try {
        image->SetRotation(4);
        ADD_FAILURE();
    } catch (CBrondiException *e) {
        EXPECT_EQ(MessageOf(e), "We don't handle this rotation");
    }
    CHistogram all(0, 150), current(0, 150);
    image->MakeHistogram(all, true);
    image->MakeHistogram(current, false);
    EXPECT_EQ(all.GetTotal(), 12);
    EXPECT_EQ(current.GetTotal(), 6);

    image->SetLocked(true);
    image->FreeBuffers(true);
    EXPECT_TRUE(image->HasRawPixels());  // a locked image keeps its buffers
    image->SetLocked(false);
    image->FreeBuffers(true);
    EXPECT_FALSE(image->HasRawPixels());
    delete image;

    CImageAd ad;
    EXPECT_EQ(ad.m_nStudy, -1);
    EXPECT_EQ(ad.m_nView, -1);
    EXPECT_EQ(ad.m_nImage, -1);
    EXPECT_EQ(ad.m_nFrame, -1);
}

TEST(OrthView, StacksAndFrames)
{
    COrthView views({TwoFrames(), TwoFrames()}, {TwoFrames()});
    int v = 0, h = 0;
    views.GetStackSizes(&v, &h);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(h, 1);
    CImage *image = nullptr;
    views.GetVertImage(1, &image, 1);
    EXPECT_EQ(image->GetCurrentFrame(), 1);
    views.GetHorzImage(0, &image, FRAME_KEEP_CURRENT);
    EXPECT_EQ(image->GetCurrentFrame(), 0);
    try {
        views.GetHorzImage(1, &image, 0);
        ADD_FAILURE();
    } catch (CBrondiException *e) {
        EXPECT_EQ(MessageOf(e), "Request for unknown image");
    }
}
