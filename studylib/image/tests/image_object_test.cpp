// The image object: the loading contract, frame selection, summed frames,
// colour to grey, pixel access and storing, buffers and byte order.
#include <gtest/gtest.h>

#include <memory>

#include "ImageAd.h"
#include "ImageBuffers.h"
#include "ImageTestSupport.h"

// Drives CImage through small in-memory readers with known pixels, from the first load to the
// release of the buffers. The first GetImage loads the raw block of all frames; later calls select
// a frame inside it or, for -1 on a gated image, provide the sum of the frames. Pixel access then
// works on whatever is current, which is why the tests call GetImage before they read or store a
// pixel. FreeBuffers undoes these steps, fully or only as far as the raw block. The last tests
// cover class identity, byte order and the virtual table, which need no loaded pixels.
TEST(ImageObject, LoadsEveryFrameOnceAndSelectsInsideTheBlock)
{
    // Four 2 x 1 frames: frame f holds 10f and 10f + 1.
    std::unique_ptr<CMemoryReader> image(Image16(2, 1, 4, {0, 1, 10, 11, 20, 21, 30, 31}));
    EXPECT_EQ(image->GetRawBuffer(), nullptr);  // nothing read at initialisation
    auto *frame1 = static_cast<std::int16_t *>(image->GetImage(1));
    EXPECT_EQ(image->loads, 4);
    EXPECT_EQ(frame1[0], 10);
    // Frame 1 starts after one frame of 2 pixels of 2 bytes, so selecting it yields a pointer into
    // the raw block and copies nothing.
    EXPECT_EQ(static_cast<void *>(frame1), image->GetRawBuffer() + 4);
    image->GetImage(3);
    EXPECT_EQ(Pixels(*image), (std::vector<int>{30, 31}));
    EXPECT_EQ(image->loads, 4);  // selection reads nothing

    image->GetImage(-1);
    // Sums are widened to 32 bits: 0 + 10 + 20 + 30 = 60 and 1 + 11 + 21 + 31 = 64.
    EXPECT_EQ(image->GetCurDepth(), 32);
    EXPECT_EQ(image->GetPixelType(), kPixS32);
    EXPECT_EQ(Pixels(*image), (std::vector<int>{60, 64}));
    EXPECT_EQ(Failure([&] { image->GetImage(5); }), "Invalid interval requested");
    EXPECT_EQ(Failure([&] { image->GetImage(-2); }), "Invalid interval requested");

    // Dropping the working buffers keeps the raw pixels; with raw, the next request reads again.
    image->FreeBuffers(false);
    EXPECT_EQ(image->GetCurrentBuffer(), nullptr);
    image->GetImage(0);
    EXPECT_EQ(image->loads, 4);
    image->FreeBuffers(true);
    image->GetImage(0);
    EXPECT_EQ(image->loads, 8);
}

TEST(ImageObject, SingleFrameAcceptsAnyFrameNumber)
{
    std::unique_ptr<CMemoryReader> image(Image8(2, 2, 1, {1, 2, 3, 4}));
    // With one frame the number is not checked, not even -2, which a gated image refuses. There is
    // nothing to add up either, so the summed buffer is the raw buffer itself and the depth stays
    // 8. Code that releases both has to expect the same pointer.
    for (std::int16_t frame : {0, -1, 7, -2}) {
        void *current = image->GetImage(frame);
        EXPECT_EQ(current, image->GetRawBuffer()) << frame;
        EXPECT_EQ(image->GetCurDepth(), 8);
    }
    EXPECT_EQ(image->GetSummedBuffer(), image->GetRawBuffer());
}

TEST(ImageObject, SummedRealFramesAreTruncatedSignedIntegers)
{
    std::unique_ptr<CMemoryReader> image(ImageF(2, 1, 2, {1.7f, -1.5f, 2.9f, 0.2f}));
    image->GetImage(0);
    EXPECT_EQ(image->GetPixelType(), kPixF32);
    EXPECT_FLOAT_EQ(image->GetPixelValueF(0), 1.7f);
    EXPECT_EQ(image->GetPixelValue(1), -1);  // toward zero
    image->GetImage(-1);
    EXPECT_EQ(image->GetPixelType(), kPixS32);
    // Each pixel is cut toward zero before it is added: 1 + 2 = 3, where the full sum 1.7 + 2.9 =
    // 4.6 would give 4.
    EXPECT_EQ(Pixels(*image), (std::vector<int>{3, -1}));
}

TEST(ImageObject, ColourLoadsAsSixteenBitGrey)
{
    // white, pure red, a neutral grey, black
    std::unique_ptr<CColourReader> image(
        new CColourReader(4, 1, 1, {255, 255, 255, 255, 0, 0, 100, 100, 100, 0, 0, 0}));
    EXPECT_TRUE(image->IsColor());
    image->GetImage(0);
    EXPECT_EQ(image->GetDepth(), 16);
    // The values fit the root of 3 * (r * r + g * g + b * b): pure red gives about 441.7, rounded
    // to 442, while a neutral pixel gives r + g + b, so white is 765.
    EXPECT_EQ(Pixels(*image), (std::vector<int>{765, 442, 300, 0}));
    int lo = 0, hi = 0;
    image->GetMinMax(&lo, &hi);  // colour extremes are fixed, nothing is scanned
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 765);
}

TEST(ImageObject, PixelAccessCodes)
{
    // The unsigned flag separates the 16-bit and 32-bit codes but not the 8-bit ones, which are
    // unsigned either way.
    struct Case {
        int depth;
        bool isUnsigned, isFloat;
        int code;
    } cases[] = {{8, true, false, kPixU8},   {8, false, false, kPixU8},  {16, false, false, kPixS16},
                 {16, true, false, kPixU16}, {32, false, false, kPixS32}, {32, true, false, kPixU32},
                 {32, false, true, kPixF32}};
    for (const Case &c : cases) {
        CMemoryReader image(1, 1, c.depth, 1, std::vector<std::uint8_t>(4, 0), c.isUnsigned, c.isFloat);
        image.GetImage(0);
        EXPECT_EQ(image.GetPixelType(), c.code) << c.depth << c.isUnsigned << c.isFloat;
    }
    // A 24-bit image that is not a colour image still loads; asking for its pixel type or for a
    // pixel is what fails.
    CMemoryReader odd(1, 1, 24, 1, std::vector<std::uint8_t>(3, 0));
    odd.GetImage(0);
    EXPECT_EQ(Failure([&] { odd.GetPixelType(); }), "Invalid pixel depth");
    EXPECT_EQ(Failure([&] { odd.GetPixelValue(0); }), "Invalid pixel depth");
}

TEST(ImageObject, StoringRoundsAndTruncates)
{
    std::unique_ptr<CMemoryReader> image(Image16(3, 1, 1, {0, 0, 0}));
    image->GetImage(0);
    // The type of the argument picks the behaviour: a float is rounded, halves away from zero,
    // while an int keeps its low 16 bits, so 70000 becomes 4464.
    image->SetPixelValue(0, 2.5f);
    image->SetPixelValue(1, -2.5f);
    image->SetPixelValue(2, 70000);  // integers are cut to the pixel width
    EXPECT_EQ(Pixels(*image), (std::vector<int>{3, -3, 70000 - 65536}));
    EXPECT_EQ(Failure([&] { image->GetPixelValue(3); }), "Pixel index out of range");
    EXPECT_EQ(Failure([&] { image->SetPixelValue(-1, 1); }), "Pixel index out of range");

    std::unique_ptr<CMemoryReader> real(ImageF(1, 1, 1, {0}));
    real->GetImage(0);
    real->SetPixelValue(0, 2.25f);
    EXPECT_FLOAT_EQ(real->GetPixelValueF(0), 2.25f);
    // An integer stored in a real pixel is converted to 7.0; its bits are not copied as they are.
    real->SetPixelValue(0, 7);
    EXPECT_FLOAT_EQ(real->GetPixelValueF(0), 7.0f);

    // 4000000000 lies above 2147483647, so a signed reading would come back negative.
    std::unique_ptr<CMemoryReader> wide(
        new CMemoryReader(1, 1, 32, 1, BytesOf(std::vector<std::uint32_t>{4000000000u})));
    wide->GetImage(0);
    EXPECT_FLOAT_EQ(wide->GetPixelValueF(0), 4000000000.0f);  // full unsigned range
}

TEST(ImageObject, BuffersOfALockedImageStay)
{
    std::unique_ptr<CMemoryReader> image(Image16(2, 1, 2, {1, 2, 3, 4}));
    image->GetImage(-1);
    image->SetLocked(true);
    image->FreeBuffers(true);
    EXPECT_NE(image->GetRawBuffer(), nullptr);
    EXPECT_NE(image->GetCurrentBuffer(), nullptr);
    image->SetLocked(false);
    image->FreeBuffers(true);
    EXPECT_EQ(image->GetRawBuffer(), nullptr);
}

TEST(ImageObject, FailuresOfTheBaseAndOfBadSizes)
{
    CImage base;
    EXPECT_EQ(Failure([&] { base.GetImage(0); }), "Invalid image dimensions");
    EXPECT_EQ(Failure([&] { base.GetRawImage(0, nullptr); }), "Needs to be overriden");
    EXPECT_EQ(Failure([&] { base.GetImageRGB(0); }), "Method was not overriden");
    EXPECT_EQ(Failure([&] { base.GetPartOfImage(0, ImageRect{}); }),
              "Stingy memory mode is not available for this image type.  You need enough memory available to read "
              "whole image.");
    EXPECT_EQ(Failure([&] { base.CheckRawBuf(); }), "Invalid image dimensions");
    // Sizes whose pixels overflow the pixel indices are refused before anything is allocated.
    for (int width : {100000, 40000}) {
        CMemoryReader huge(width, width == 40000 ? 1 : width, 16, 1, {});
        EXPECT_EQ(Failure([&] { huge.GetImage(0); }), "Invalid image dimensions") << width;
    }
    // A load that fails part way keeps nothing: the next request reads again and fails again.
    CMemoryReader shortData(4, 4, 16, 2, std::vector<std::uint8_t>(40, 0));
    EXPECT_EQ(Failure([&] { shortData.GetImage(1); }), "Short data");
    EXPECT_EQ(shortData.GetRawBuffer(), nullptr);
    EXPECT_EQ(Failure([&] { shortData.GetImage(0); }), "Short data");
    EXPECT_EQ(shortData.loads, 4);
}

TEST(ImageObject, ReaderLeftOpenIsClosedAndReported)
{
    // Empties the list first, so that reports left by earlier tests are not counted.
    TakeImageFaultReports();
    {
        CMemoryReader image(1, 1, 8, 1, {0});
        // The destructor runs at the closing brace. It leaves a report instead of throwing, since
        // an exception that escapes a destructor ends the program.
        image.OpenSomething();
    }
    std::vector<std::string> reports = TakeImageFaultReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "CMemoryReader::~CMemoryReader: File left open. (Sanity check)");
}

TEST(ImageObject, FrameIdentityAndRunTimeClasses)
{
    std::unique_ptr<CMemoryReader> single(Image8(1, 1, 1, {0}));
    std::unique_ptr<CMemoryReader> gated(Image8(1, 1, 2, {0, 0}));
    single->SetSelectedFrame(0);
    gated->SetSelectedFrame(0);
    // -1 stands for the sum of the frames, which for a single frame is the same as frame 0.
    EXPECT_TRUE(single->IsCurrentFrame(-1));
    EXPECT_FALSE(gated->IsCurrentFrame(-1));
    EXPECT_TRUE(gated->IsCurrentFrame(0));

    for (const char *name : {"CImage", "CImageTemp", "CImageAd"}) {
        // The object is made from its class name alone, and the caller has to delete it.
        std::unique_ptr<CObject> made(CRuntimeClass::CreateObject(name));
        ASSERT_NE(made, nullptr) << name;
        EXPECT_EQ(made->GetRuntimeClass()->m_wSchema, 100u);
    }
    EXPECT_TRUE(CImageTemp().IsKindOf(RUNTIME_CLASS(CImage)));
    CImageAd address;
    EXPECT_EQ(address.m_nStudy, -1);
    EXPECT_EQ(address.m_nView, -1);
    EXPECT_EQ(address.m_nImage, -1);
    EXPECT_EQ(address.m_nFrame, -1);
}

TEST(ImageObject, ByteOrderAndColourPlanes)
{
    CImage image;
    std::uint16_t words[2] = {0x1234, 0xABCD};
    std::uint32_t dword = 0x11223344;
    image.SwapBuf(words, 2, 16);
    EXPECT_EQ(words[0], 0x1234);  // same order as the machine: untouched
    image.SetBigEndian(true);
    image.SwapBuf(words, 2, 16);
    image.SwapBuf(&dword, 1, 32);
    EXPECT_EQ(words[0], 0x3412);
    EXPECT_EQ(words[1], 0xCDAB);
    EXPECT_EQ(dword, 0x44332211u);
    // Single bytes have no order, so depth 8 leaves the words as the last swap made them.
    image.SwapBuf(words, 2, 8);
    EXPECT_EQ(words[0], 0x3412);
    const std::uint8_t be[2] = {0x01, 0x02};
    // The flag set above makes the first byte the high one; the other order would give 0x0201.
    EXPECT_EQ(image.ReadShort(be), 0x0102);

    const std::uint8_t r[2] = {1, 4}, g[2] = {2, 5}, b[2] = {3, 6};
    std::uint8_t out[6];
    CImage::InterleavePlanes(out, r, g, b, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

namespace {
// The table index of a virtual member function (Itanium C++ ABI: the pointer
// holds 1 + the byte offset in the table; the destructor takes two entries).
template <class F>
long TableIndex(F member)
{
    // The copy below relies on this size: one long for the function and one for the adjustment of
    // the object pointer.
    static_assert(sizeof(F) == 2 * sizeof(long));
    long raw[2];
    std::memcpy(raw, &member, sizeof raw);
    // With 8-byte entries, a stored 1 gives index 0 and 49 gives 48 / 8 = 6. The result means
    // something only for a virtual function.
    return (raw[0] - 1) / static_cast<long>(sizeof(void *));
}
}  // namespace

// Table order follows the order of declaration in CImage, so adding, removing or moving a virtual
// function ahead of these shifts their slots and breaks callers that use fixed numbers. The array
// below therefore lists the functions in slot order.
TEST(ImageObject, VirtualOperationsKeepTheirSlots)
{
    // The host program calls through these slots: 5 onward after the
    // run-time class, the destructor and the three class-library ones.
    const long slots[] = {
        TableIndex(&CImage::m_PackBuf),      TableIndex(&CImage::m_UnRotateClip), TableIndex(&CImage::GetPixelType),
        TableIndex(&CImage::SumFrames),      TableIndex(&CImage::AdjustContrast), TableIndex(&CImage::FreeBuffers),
        TableIndex(&CImage::GetImage),       TableIndex(&CImage::GetRawImage),    TableIndex(&CImage::GetImageRGB),
        TableIndex(&CImage::GetMinMaxUseClip), TableIndex(&CImage::GetMinMax),    TableIndex(&CImage::GetPartOfImage),
        TableIndex(&CImage::IsColor),        TableIndex(&CImage::IsFloat),        TableIndex(&CImage::IsUnsigned),
        TableIndex(&CImage::Realize),        TableIndex(&CImage::ScaleImage),     TableIndex(&CImage::ScanImage),
        TableIndex(&CImage::m_ScanBuf),      TableIndex(&CImage::m_ScanBufRGB),   TableIndex(&CImage::SetClip),
        TableIndex(&CImage::FiltImage),      TableIndex(&CImage::AddPix),         TableIndex(&CImage::MaxPix),
        TableIndex(&CImage::MinPix),         TableIndex(&CImage::SetPix),         TableIndex(&CImage::SubPix),
        TableIndex(&CImage::AddConst),       TableIndex(&CImage::MaxConst),       TableIndex(&CImage::DivConst),
        TableIndex(&CImage::MulConst),       TableIndex(&CImage::EqualizeHist),   TableIndex(&CImage::SetConst),
    };
    EXPECT_EQ(TableIndex(&CImage::GetRuntimeClass), 0);
    // The first entry is expected at table index 6 and the last of the 33 at 38.
    for (size_t i = 0; i < std::size(slots); ++i)
        EXPECT_EQ(slots[i], static_cast<long>(i) + 5 + 1) << "slot " << i + 5;  // + 1: the second destructor entry
}
