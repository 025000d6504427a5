// The image object: construction, buffers, the loading contract, frame
// selection, pixel access, byte order and colour planes.
#include "Image.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "BrondiException.h"
#include "ImageBuffers.h"
#include "PtStdy.h"
#include "TextUtils.h"

IMPLEMENT_SERIAL(CImage, CObject, 100)

CImage::CImage() { ClearFields(); }

CImage::~CImage() { ReleaseAll(); }

void CImage::ReleaseAll()
{
    // The lock must go first, or FreeBuffers would return at once and the blocks would be lost.
    m_Locked = 0;
    FreeBuffers(true);
    std::free(m_Path);
    std::free(m_FiltXTaps);
    std::free(m_FiltYTaps);
    std::free(m_FiltTTaps);
    m_Path = nullptr;
    m_FiltXTaps = m_FiltYTaps = m_FiltTTaps = nullptr;
    m_FiltXCount = m_FiltYCount = m_FiltTCount = 0;
}

// Sets every pointer to null without freeing it, so it suits only an object that owns nothing yet;
// ReleaseAll is the one that frees.
void CImage::ClearFields()
{
    m_File = nullptr;
    m_RawBuf = nullptr;
    m_SumBuf = nullptr;
    m_CurDepth = 0;
    m_PackShift = 0;
    std::memset(m_PackLut, 0, sizeof m_PackLut);
    m_PackLow = m_PackHigh = 0;
    m_PackOut = nullptr;
    m_PackOutOffset = m_PackInPos = 0;
    m_Rotation = 0;
    m_ImageMin = m_ImageMax = 0;
    m_WinLower = m_WinUpper = 0;
    m_SumMin = m_SumMax = 0;
    m_ClipMin = m_ClipMax = 0;
    m_PendLower = m_PendUpper = 0;
    m_WinLowerF = m_WinUpperF = 0;
    m_PackedBuf = nullptr;
    m_PixelCount = 0;
    m_FrameSize = 0;
    m_ScanRect = ImageRect();
    m_PixelAccess = kPixNone;
    m_FiltXTaps = m_FiltYTaps = m_FiltTTaps = nullptr;
    m_FiltXCount = m_FiltYCount = m_FiltTCount = 0;
    m_CurBuf = nullptr;
    m_RGBBuf = nullptr;
    m_ContrastEnabled = 1;
    m_DataOffset = 0;
    m_Path = nullptr;
    m_ImageIndex = 0;
    m_Height = m_Width = 0;
    m_Depth = 0;
    m_DispWidth = m_DispHeight = 0;
    m_SamplesPerPixel = 1;
    m_Frames = 1;
    m_SelectedFrame = 0;
    m_Owner = nullptr;
    m_Clip = ImageRect();
    m_Locked = 0;
    m_BigEndian = 0;
}

void CImage::InitGeometry(int index, const char *path, CPtStdy *owner, int width, int height, int depth, int samples,
                          int frames, bool bigEndian, int dataOffset)
{
    m_Owner = owner;
    std::free(m_Path);
    m_Path = nullptr;
    // The image keeps its own copy of the path, which ReleaseAll frees; the old copy is freed
    // above because this method may run again on the same object.
    AllocStringCopy(&m_Path, path);
    m_ImageIndex = index;
    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    m_SamplesPerPixel = samples < 1 ? 1 : samples;
    m_Frames = frames < 1 ? 1 : frames;
    m_BigEndian = bigEndian ? 1 : 0;
    m_DataOffset = dataOffset;
    // Bytes of one frame, with the samples counted only at depth 8: 256 x 256 with 3 samples gives
    // 196608, while 512 x 512 at depth 16 gives 524288. Dimensions that SizeFits refuses give 0
    // rather than an overflowed product.
    m_FrameSize = SizeFits(width, height, depth, 1)
                      ? width * height * (depth / 8) * (depth == 8 ? m_SamplesPerPixel : 1)
                      : 0;
    m_Clip = ImageRect{0, 0, static_cast<std::int16_t>(height), static_cast<std::int16_t>(width)};
    m_DispWidth = width;
    m_DispHeight = height;
}

void CImage::CheckFileClosed(const char *context)
{
    if (!m_File)
        return;
    std::fclose(m_File);
    m_File = nullptr;
    // The object is going away: the report can only be recorded, not thrown.
    ReportImageFault(context, "File left open.", "Sanity check");
}

// ---- buffers

bool CImage::CurBufIsOwnBlock() const
{
    // m_CurBuf may point at the sum, into the raw block at some frame, or at a block of its own.
    // Only the last may be freed through it; freeing one of the others would release memory that
    // another member still owns.
    if (!m_CurBuf || m_CurBuf == m_SumBuf)
        return false;
    if (!m_RawBuf)
        return true;
    const auto *p = static_cast<const std::uint8_t *>(m_CurBuf);
    size_t bytes = RawBytes(m_Frames, m_PixelCount, m_Depth);
    // An empty size still counts as one byte, so that a pointer equal to m_RawBuf is recognised as
    // part of the raw block.
    return p < m_RawBuf || p >= m_RawBuf + (bytes ? bytes : 1);
}

// Frees the current buffer only when no other member owns it, and clears the pointer in either
// case. Call it before m_CurBuf is pointed elsewhere, or a block of its own would leak.
void CImage::DropOwnCurBuf()
{
    if (CurBufIsOwnBlock())
        std::free(m_CurBuf);
    m_CurBuf = nullptr;
}

void CImage::FreePackBuf()
{
    std::free(m_PackedBuf);
    m_PackedBuf = nullptr;
}

void CImage::FreeBuffers(bool raw)
{
    // A locked image keeps all its buffers, whichever kind the caller asked to free.
    if (m_Locked)
        return;
    FreePackBuf();
    // Must run while m_RawBuf and m_SumBuf are still set, because ownership is judged by comparing
    // m_CurBuf with them.
    DropOwnCurBuf();
    std::free(m_SumBuf);
    m_SumBuf = nullptr;
    ResetPixelAccess();
    // Without raw, the loaded pixels stay and the next GetImage needs no new read of the file.
    if (raw) {
        std::free(m_RawBuf);
        m_RawBuf = nullptr;
        std::free(m_RGBBuf);
        m_RGBBuf = nullptr;
    }
}

// ---- loading and selection

void CImage::LoadAllFrames()
{
    try {
        ReadAllFrames();
    } catch (...) {
        // A partly read block must not pass for the image's pixels on the next request.
        std::free(m_RawBuf);
        m_RawBuf = nullptr;
        std::free(m_RGBBuf);
        m_RGBBuf = nullptr;
        // It may point into the block just freed, so it is cleared without a free.
        m_CurBuf = nullptr;
        throw;
    }
    ResetPixelAccess();
    // Taken after the read, since loading a colour image changes m_Depth to 16.
    m_CurDepth = m_Depth;
    FreePackBuf();
}

// Fills one block with all frames back to back, frame i starting at i times the size of a frame.
// Colour images are fetched as RGB and stored as 16-bit grey; others are written straight into
// their slot by GetRawImage, which a derived class must supply.
void CImage::ReadAllFrames()
{
    if (IsColor()) {
        for (int i = 0; i < m_Frames; ++i) {
            // The depth is 8 while the RGB samples are fetched and 16 afterwards, because the
            // stored grey runs up to 765 and does not fit a byte.
            m_Depth = 8;
            const std::uint8_t *rgb = GetImageRGB(i);
            m_Depth = 16;
            if (!rgb)
                ThrowBrondiException("CImage::GetImage", __LINE__, "Method was not overriden", "Programming error");
            // Allocated only once the first RGB frame has arrived, and sized for the 16-bit grey.
            if (!m_RawBuf)
                m_RawBuf = AllocPixels(RawBytes(m_Frames, m_PixelCount, 16));
            auto *grey = reinterpret_cast<std::uint16_t *>(m_RawBuf) + static_cast<size_t>(i) * m_PixelCount;
            for (int p = 0; p < m_PixelCount; ++p)
                grey[p] = ColorToGrey(rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]);
        }
    } else {
        const size_t frameBytes = RawBytes(1, m_PixelCount, m_Depth);
        if (!m_RawBuf)
            m_RawBuf = AllocPixels(RawBytes(m_Frames, m_PixelCount, m_Depth));
        for (int i = 0; i < m_Frames; ++i)
            GetRawImage(i, m_RawBuf + static_cast<size_t>(i) * frameBytes);
    }
}

// Makes one frame, or the sum of all, the current buffer and returns it; the first call loads
// every frame. The pointer belongs to the image and is valid until its buffers are freed or
// replaced.
void *CImage::GetImage(std::int16_t frame)
{
    // m_PixelCount stays 0 until the dimensions have been checked once, and the load below needs
    // it for its sizes.
    if (m_PixelCount == 0) {
        if (m_Depth <= 0 || m_Height <= 0 || m_Width <= 0 || !SizeFits(m_Width, m_Height, m_Depth, m_Frames))
            ThrowBrondiException("CImage::GetImage", __LINE__, "Invalid image dimensions",
                                 "Reading Image or Allocating buffers");
        m_PixelCount = m_Height * m_Width;
    }
    bool loaded = false;
    if (!m_RawBuf) {
        LoadAllFrames();
        loaded = true;
    }
    // An image of one frame ignores the frame argument, so a request for the sum also gets the raw
    // pixels at their own depth.
    if (m_Frames < 2) {
        DropOwnCurBuf();
        m_CurBuf = m_RawBuf;
        m_CurDepth = m_Depth;
    } else if (frame >= 0 && frame < m_Frames) {
        DropOwnCurBuf();
        m_CurBuf = m_RawBuf + static_cast<size_t>(frame) * RawBytes(1, m_PixelCount, m_Depth);
        m_CurDepth = m_Depth;
    } else if (frame == FRAME_ALL_SUMMED) {
        // SumFrames selects each frame in turn through this method, so m_CurBuf and m_CurDepth are
        // set to the sum only after it returns. The raw block is already loaded here, so those
        // nested calls do not load again.
        SumFrames(false);
        m_CurBuf = m_SumBuf;
        m_CurDepth = 32;
    } else {
        ThrowBrondiException("CImage::GetImage", __LINE__, "Invalid interval requested", "");
    }
    // The cached access kind belongs to the buffer selected before and must be worked out anew for
    // this one.
    ResetPixelAccess();
    // Filtering runs only on the call that loaded the pixels; doing it on each selection would
    // filter the same data repeatedly.
    if (loaded)
        FiltImage();
    return m_CurBuf;
}

// Loads the pixels at their stored depth and then scales them once. Later calls find m_RawBuf
// present and only select a frame.
void *CImage::GetImageRescaled(std::int16_t frame, int storedDepth, int storedFrameSize, float scale, float offset)
{
    const bool fresh = m_RawBuf == nullptr;
    // A previous scaling may have left other values here, so the stored depth and frame size are
    // put back before the read that relies on them.
    if (fresh) {
        m_Depth = m_CurDepth = storedDepth;
        m_FrameSize = storedFrameSize;
    }
    // The qualified name bypasses any override, so an overriding GetImage can call this method
    // without endless recursion.
    void *buffer = CImage::GetImage(frame);
    if (!fresh || !m_RawBuf)
        return buffer;
    try {
        ScaleImage(scale, offset);
    } catch (...) {
        // Unscaled pixels must not remain, because the next call would see m_RawBuf and take them
        // as already scaled.
        FreeBuffers(true);
        throw;
    }
    return m_CurBuf;
}

void CImage::GetRawImage(int, void *)
{
    ThrowBrondiException("CImage::GetRawImage", __LINE__, "Needs to be overriden",
                         "Base class doesn't handle this function");
}

std::uint8_t *CImage::GetImageRGB(int)
{
    // The same buffer is returned for every index, so a class with several colour frames has to
    // override this.
    if (m_RGBBuf)
        return m_RGBBuf;
    ThrowBrondiException("CImage::GetImageRGB", __LINE__, "Method was not overriden", "Programming error");
}

void *CImage::GetPartOfImage(std::int16_t, const ImageRect &)
{
    ThrowBrondiException("CImage::GetPartOfImage", __LINE__,
                         "Stingy memory mode is not available for this image type.  You need enough memory available "
                         "to read whole image.",
                         "");
}

void *CImage::GetFrameBuffer(std::int16_t frame) { return GetImage(frame); }

bool CImage::IsCurrentFrame(int frame) const
{
    if (frame == m_SelectedFrame)
        return true;
    // With a single frame, 0 and -1 select the same pixels and so count as equal.
    return m_Frames < 2 && (frame == 0 || frame == -1) && (m_SelectedFrame == 0 || m_SelectedFrame == -1);
}

void CImage::CheckRawBuf()
{
    // With nothing selected, the summed buffer is requested as the default.
    if (!m_CurBuf)
        GetSummedBuffer();
    if (!m_CurBuf)
        ThrowBrondiException("CImage::CheckRawBuf", __LINE__, "Raw pixels are unavailable", "Load image for access");
}

// Builds the 32-bit sum of all frames, or keeps an existing one unless force is set. It leaves the
// last frame as the current buffer, so a caller that wants the sum must select it afterwards.
void CImage::SumFrames(bool force)
{
    if (m_SumBuf && !force)
        return;
    // Load first: a load filters, and the filter rebuilds an existing sum.
    if (!m_RawBuf)
        GetImage(0);
    if (!m_SumBuf)
        m_SumBuf = reinterpret_cast<std::int32_t *>(AllocPixels(RawBytes(1, m_PixelCount, 32)));
    std::memset(m_SumBuf, 0, RawBytes(1, m_PixelCount, 32));
    for (int f = 0; f < m_Frames; ++f) {
        // Selecting the frame points GetPixelValue at it. Real pixels are therefore added as
        // integers, each truncated on its own.
        GetImage(static_cast<std::int16_t>(f));
        // The addition is done in 64 bits so that it cannot overflow as a signed int; the result
        // is then narrowed to 32.
        for (int i = 0; i < m_PixelCount; ++i)
            m_SumBuf[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(m_SumBuf[i]) + GetPixelValue(i));
    }
}

// ---- kind of pixels

bool CImage::IsColor()
{
    // With an owner, its photometric value alone decides; the sample count matters only for an
    // image without one.
    if (m_Owner) {
        int photometric = m_Owner->GetPhotometric();
        return photometric == 2 || photometric == 3;
    }
    return m_SamplesPerPixel == 3;
}

bool CImage::IsFloat() { return false; }

// Only 8-bit pixels count as unsigned here, so a class with unsigned 16-bit or 32-bit pixels has
// to override this.
bool CImage::IsUnsigned() { return m_Depth == 8; }

// ---- pixel access

int CImage::GetPixelType()
{
    // Derives the access kind from the current depth, not the stored one, and caches it in
    // m_PixelAccess until ResetPixelAccess is called.
    switch (GetCurDepth()) {
    case 8:
        m_PixelAccess = kPixU8;
        break;
    case 16:
        m_PixelAccess = IsUnsigned() ? kPixU16 : kPixS16;
        break;
    case 32: {
        // The sum holds signed integers even when the frames are real or unsigned, so it is
        // recognised before IsFloat and IsUnsigned are asked.
        const bool summed = m_CurBuf == m_SumBuf && m_SumBuf && m_Frames > 1;
        if (summed)
            m_PixelAccess = kPixS32;
        else if (IsFloat())
            m_PixelAccess = kPixF32;
        else
            m_PixelAccess = IsUnsigned() ? kPixU32 : kPixS32;
        break;
    }
    default:
        ThrowBrondiException("CImage::GetPixelType", __LINE__, "Invalid pixel depth", "Optimized Access module");
    }
    return m_PixelAccess;
}

namespace {
// Pixel indices come from callers: one outside the buffer is refused.
void CheckIndex(int index, int count, const char *context)
{
    // The unsigned cast lets one comparison catch negative indices too: -1 becomes 4294967295,
    // beyond any count.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(count))
        ThrowBrondiException(context, __LINE__, "Pixel index out of range", "Parameter check");
}
}  // namespace

void CImage::PrepareAccess(int index, const char *context)
{
    // The buffer comes first because m_PixelCount, which limits the index, is only set once an
    // image has been requested.
    CheckRawBuf();
    CheckIndex(index, m_PixelCount, context);
    if (m_PixelAccess == kPixNone)
        GetPixelType();
}

int CImage::GetPixelValue(int index)
{
    PrepareAccess(index, "CImage::GetPixelValue");
    switch (m_PixelAccess) {
    case kPixU8: return LoadSample<std::uint8_t>(m_CurBuf, index);
    case kPixS16: return LoadSample<std::int16_t>(m_CurBuf, index);
    case kPixU16: return LoadSample<std::uint16_t>(m_CurBuf, index);
    case kPixS32: return LoadSample<std::int32_t>(m_CurBuf, index);
    // Values above 2147483647 come out negative; GetPixelValueF keeps their magnitude.
    case kPixU32: return static_cast<int>(LoadSample<std::uint32_t>(m_CurBuf, index));
    case kPixF32: return TruncToInt(LoadSample<float>(m_CurBuf, index));
    default: ThrowBrondiException("CImage::GetPixelValue", __LINE__, "Invalid pixel depth", "Fast retrieve");
    }
}

float CImage::GetPixelValueF(int index)
{
    PrepareAccess(index, "CImage::GetPixelValueF");
    switch (m_PixelAccess) {
    case kPixU8: return LoadSample<std::uint8_t>(m_CurBuf, index);
    case kPixS16: return LoadSample<std::int16_t>(m_CurBuf, index);
    case kPixU16: return LoadSample<std::uint16_t>(m_CurBuf, index);
    // A float holds integers exactly only up to 16777216, so larger 32-bit values may be rounded.
    case kPixS32: return static_cast<float>(LoadSample<std::int32_t>(m_CurBuf, index));
    case kPixU32: return static_cast<float>(LoadSample<std::uint32_t>(m_CurBuf, index));
    case kPixF32: return LoadSample<float>(m_CurBuf, index);
    default: ThrowBrondiException("CImage::GetPixelValueF", __LINE__, "Invalid pixel depth", "Fast retrieve");
    }
}

void CImage::SetPixelValue(int index, float value)
{
    PrepareAccess(index, "CImage::SetPixelValue");
    // Real pixels are stored before the rounding below, which would lose their fraction.
    if (m_PixelAccess == kPixF32) {
        StoreSample<float>(m_CurBuf, index, value);
        return;
    }
    const std::int64_t v = RoundHalfAway(value);
    switch (m_PixelAccess) {
    // The narrowing casts keep the low bits and do not clamp: 300 is stored in an 8-bit pixel as
    // 44. Callers must keep values within the pixel's range.
    case kPixU8: StoreSample<std::uint8_t>(m_CurBuf, index, static_cast<std::uint8_t>(v)); break;
    case kPixS16: StoreSample<std::int16_t>(m_CurBuf, index, static_cast<std::int16_t>(v)); break;
    case kPixU16: StoreSample<std::uint16_t>(m_CurBuf, index, static_cast<std::uint16_t>(v)); break;
    case kPixS32: StoreSample<std::int32_t>(m_CurBuf, index, static_cast<std::int32_t>(v)); break;
    case kPixU32: StoreSample<std::uint32_t>(m_CurBuf, index, static_cast<std::uint32_t>(v)); break;
    default: ThrowBrondiException("CImage::SetPixelValue", __LINE__, "Invalid pixel depth", "Fast store");
    }
}

void CImage::SetPixelValue(int index, int value)
{
    PrepareAccess(index, "CImage::SetPixelValue");
    switch (GetCurDepth()) {
    case 8: StoreSample<std::uint8_t>(m_CurBuf, index, static_cast<std::uint8_t>(value)); break;
    // One store serves signed and unsigned pixels, since both have the same bit pattern: -1 is
    // written as 0xFFFF either way.
    case 16: StoreSample<std::uint16_t>(m_CurBuf, index, static_cast<std::uint16_t>(value)); break;
    case 32:
        if (m_PixelAccess == kPixF32)
            StoreSample<float>(m_CurBuf, index, static_cast<float>(value));
        else
            StoreSample<std::int32_t>(m_CurBuf, index, value);
        break;
    default: ThrowBrondiException("CImage::SetPixelValue", __LINE__, "Invalid pixel depth", "Fast Store");
    }
}

// ---- byte order and colour

namespace {
// Swaps from both ends towards the middle, so four bytes 1 2 3 4 become 4 3 2 1.
void ReverseBytes(std::uint8_t *p, int size)
{
    for (int i = 0; i < size / 2; ++i)
        std::swap(p[i], p[size - 1 - i]);
}
}  // namespace

void CImage::SwapBuf(void *values, int count, int bits) const
{
    // Nothing is done when the data already has the host's byte order, or for widths other than 16
    // and 32 bits. Calling it twice on the same values restores the original order.
    if ((m_BigEndian != 0) == IsBigEndianHost() || (bits != 16 && bits != 32) || !values)
        return;
    auto *p = static_cast<std::uint8_t *>(values);
    const int size = bits / 8;
    for (int i = 0; i < count; ++i)
        ReverseBytes(p + static_cast<size_t>(i) * size, size);
}

void CImage::SwapShort(std::int16_t &v) const
{
    if (m_BigEndian)
        ReverseBytes(reinterpret_cast<std::uint8_t *>(&v), 2);
}

void CImage::SwapLong(std::int32_t &v) const
{
    if (m_BigEndian)
        ReverseBytes(reinterpret_cast<std::uint8_t *>(&v), 4);
}

void CImage::SwapRect(std::int16_t *fourValues) const
{
    for (int i = 0; i < 4; ++i)
        SwapShort(fourValues[i]);
}

std::int16_t CImage::ReadShort(const std::uint8_t *bytes) const
{
    // Building the value from single bytes makes the result independent of the host's order and of
    // alignment: bytes 1 and 2 give 258 when big-endian and 513 otherwise.
    std::uint16_t v = m_BigEndian ? static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1])
                                  : static_cast<std::uint16_t>(bytes[1] << 8 | bytes[0]);
    return static_cast<std::int16_t>(v);
}

void CImage::InterleavePlanes(std::uint8_t *destination, const std::uint8_t *red, const std::uint8_t *green,
                              const std::uint8_t *blue, int count)
{
    // The destination needs 3 x count bytes and must not overlap the planes; pixel 1 lands in
    // bytes 3, 4 and 5.
    for (int i = 0; i < count; ++i) {
        destination[3 * i] = red[i];
        destination[3 * i + 1] = green[i];
        destination[3 * i + 2] = blue[i];
    }
}

std::uint16_t CImage::ColorToGrey(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    const double length = std::sqrt(double(r) * r + double(g) * g + double(b) * b);
    // Scales the colour vector's length so that white becomes 765, the sum of three full samples.
    // The factor equals sqrt(3), so pure red gives 441.67, rounded to 442, and a grey pixel of
    // value v gives 3 x v.
    return static_cast<std::uint16_t>(length * 765.0 / std::sqrt(3.0 * 255.0 * 255.0) + 0.5);
}
