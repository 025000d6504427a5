// The display side of the image: rotation, mirror and clip, the extremes,
// the contrast window with row packing into display bytes, displayable
// copies and scaling of pixel values.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "BrondiException.h"
#include "Image.h"
#include "ImageBuffers.h"
#include "PtStdy.h"

namespace {
// Rectangle edges are 16-bit, so each computed edge passes through here; a width or height beyond
// 32767 does not fit one.
std::int16_t S16(int v) { return static_cast<std::int16_t>(v); }

size_t BytesPerPixel(int depth) { return static_cast<size_t>(depth / 8); }
}  // namespace

// ---- orientation

void CImage::SetRotation(int code)
{
    // Codes 1 and 3 are quarter turns and 2 is a half turn. Refusing others here matters because
    // m_DoRawRotation would treat an unknown code as an unturned copy.
    if (code < 0 || code > 3)
        ThrowBrondiException("CImage::SetRotation", __LINE__, "We don't handle this rotation", "");
    // A zero display width means the display size was never worked out, so even an unchanged code
    // must go through once to set the size and clip.
    if (code == m_Rotation && m_DispWidth != 0)
        return;
    m_Rotation = code;
    // The clip is held in displayed coordinates, so one chosen under the previous rotation no
    // longer marks the same pixels. It goes back to the whole image, which is measured after
    // m_Rotation has changed.
    m_Clip = WholeDisplayedImage();
    FreePackBuf();
}

// Works out both display dimensions from the stored size on each call, swapping them for a quarter
// turn: a stored image 200 wide and 100 high gives width 100 and height 200. Other methods call it
// just to refresh m_DispWidth and m_DispHeight.
int CImage::GetDispWidth()
{
    m_DispWidth = (m_Rotation == 1 || m_Rotation == 3) ? m_Height : m_Width;
    m_DispHeight = (m_Rotation == 1 || m_Rotation == 3) ? m_Width : m_Height;
    return m_DispWidth;
}

int CImage::GetDispHeight()
{
    GetDispWidth();
    return m_DispHeight;
}

ImageRect CImage::WholeDisplayedImage()
{
    // The call must come before m_DispHeight is read, since it refreshes that member too. The
    // edges are in the order top, left, bottom, right, with bottom and right one past the last
    // pixel.
    int w = GetDispWidth();
    return ImageRect{0, 0, S16(m_DispHeight), S16(w)};
}

// Builds the rotation into the current pixels: copies them turned into a new block, puts it in
// place of the old buffer, then clears the rotation code and adopts the new dimensions. The block
// holds one frame. Depths other than 8, 16 and 32 bits throw, but only when there is a rotation to
// apply.
void CImage::m_DoRawRotation()
{
    if (m_Rotation == 0)
        return;
    const int depth = GetCurDepth();
    if (depth != 8 && depth != 16 && depth != 32) {
        if (m_Rotation == 1)
            ThrowBrondiException("CImage::m_DoRawRotation", __LINE__, "Ivalid image depth", "Applying +90 rotation");
        if (m_Rotation == 3)
            ThrowBrondiException("CImage::m_DoRawRotation", __LINE__, "Invalid image depth", "Applying -90 rotation");
        ThrowBrondiException("CImage::m_DoRawRotation", __LINE__, "Invalid image depth", "Applying Rotation");
    }
    CheckRawBuf();
    const int H = m_Height, W = m_Width;
    const size_t bpp = BytesPerPixel(depth);
    std::uint8_t *block = AllocPixels(static_cast<size_t>(H) * W * bpp);
    const auto *src = static_cast<const std::uint8_t *>(m_CurBuf);
    const bool quarter = m_Rotation == 1 || m_Rotation == 3;
    const int newW = quarter ? H : W;
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) {
            // Target position of stored pixel (i, j). With H 2 and W 3, pixel (0, 2) goes to (2,
            // 1) for code 1, to (1, 0) for code 2 and to (0, 0) for code 3. For quarter turns the
            // target rows are H long, hence newW as the row stride.
            int r = i, c = j;
            switch (m_Rotation) {
            case 1: r = j; c = H - 1 - i; break;
            case 2: r = H - 1 - i; c = W - 1 - j; break;
            case 3: r = W - 1 - j; c = i; break;
            default: break;
            }
            std::memcpy(block + (static_cast<size_t>(r) * newW + c) * bpp, src + (static_cast<size_t>(i) * W + j) * bpp,
                        bpp);
        }
    // When the current buffer is the raw buffer itself, both pointers must move to the new block,
    // or m_RawBuf would be left pointing at freed memory. Otherwise the raw pixels stay as they
    // are and only the current buffer is replaced.
    if (m_CurBuf == m_RawBuf) {
        std::free(m_RawBuf);
        m_RawBuf = block;
    } else {
        DropOwnCurBuf();
    }
    m_CurBuf = block;
    if (quarter) {
        m_Width = H;
        m_Height = W;
    }
    // The pixels now carry the turn. A code left in place would make GetDispWidth swap the
    // dimensions again and a second call turn the image twice.
    m_Rotation = 0;
    m_DispWidth = m_Width;
    m_DispHeight = m_Height;
    ResetPixelAccess();
}

// Swaps pixels left to right in place, row by row, in the current buffer. The depth check also
// guards the four-byte swap buffer: a pixel is 1, 2 or 4 bytes here.
void CImage::m_DoRawMirror()
{
    const int depth = GetCurDepth();
    if (depth != 8 && depth != 16 && depth != 32)
        ThrowBrondiException("CImage::m_DoRawMirror", __LINE__, "Invalid image depth", "Applying Mirror OP");
    CheckRawBuf();
    const size_t bpp = BytesPerPixel(depth);
    auto *p = static_cast<std::uint8_t *>(m_CurBuf);
    std::uint8_t tmp[4];
    for (int i = 0; i < m_Height; ++i) {
        std::uint8_t *row = p + static_cast<size_t>(i) * m_Width * bpp;
        // The indexes walk inwards until they meet, so the middle pixel of an odd row stays: width
        // 5 swaps 0 with 4 and 1 with 3.
        for (int a = 0, b = m_Width - 1; a < b; ++a, --b) {
            std::memcpy(tmp, row + a * bpp, bpp);
            std::memcpy(row + a * bpp, row + b * bpp, bpp);
            std::memcpy(row + b * bpp, tmp, bpp);
        }
    }
    // The mirror is now in the pixels, so the study's flag is cleared to keep it from being
    // applied again.
    if (m_Owner)
        m_Owner->m_Flip = false;
}

void CImage::m_UnRotateClip(ImageRect &rect)
{
    if (!m_Owner)
        return;
    const int H = m_Height, W = m_Width;
    const ImageRect in = rect;
    if (m_Owner->m_Flip) {
        rect.left = S16(W - in.right);
        rect.right = S16(W - in.left);
    }
    // Inverse of the mapping in m_DoRawRotation, for rectangles whose bottom and right are
    // exclusive. With H 100 and code 1, the displayed rectangle top 10, left 20, bottom 30, right
    // 40 covers stored rows 60 to 80 and columns 10 to 30. The copy in `in` keeps the input edges
    // readable while `rect` is written.
    switch (m_Rotation) {
    case 0: break;
    case 1: rect = ImageRect{S16(H - in.right), in.top, S16(H - in.left), in.bottom}; break;
    case 2: rect = ImageRect{S16(H - in.bottom), S16(W - in.right), S16(H - in.top), S16(W - in.left)}; break;
    case 3: rect = ImageRect{in.left, S16(W - in.bottom), in.right, S16(W - in.top)}; break;
    default:
        ThrowBrondiException("CImage::m_UnRotateClip", __LINE__, "Invalid rotation value.",
                             "Trying to determine coordinates in original image");
    }
}

void CImage::SetClip(const ImageRect &clip)
{
    // Refreshes the display size the bounds are tested against. The clip's cached extremes need no
    // reset here: GetMinMaxUseClip sees that the clip differs from the last scanned rectangle and
    // scans again.
    GetDispWidth();
    if (clip.top < 0 || clip.left < 0 || clip.bottom > m_DispHeight || clip.right > m_DispWidth)
        ThrowBrondiException("CImage::SetClip", __LINE__, "Invalid Clip Rectangle",
                             "Clip specifies pixels outside the image");
    m_Clip = clip;
}

// ---- extremes

void CImage::GetMinMax(int *min, int *max)
{
    // Selects the whole image for the scan, so ScanImage files its result as image extremes. It
    // also makes a later GetMinMaxUseClip with a smaller clip scan afresh.
    m_ScanRect = WholeDisplayedImage();
    if (m_SelectedFrame == FRAME_ALL_SUMMED && m_Frames > 1) {
        // Equal extremes at or below zero count as not scanned yet. An image that really is
        // constant there is told apart by raising its maximum by one after the scan: all zeros
        // give 0 and 1, which also keeps the next call from scanning again.
        if (m_SumMin == m_SumMax && m_SumMin <= 0)
            ScanImage(true);
        if (m_SumMin == m_SumMax)
            m_SumMax = m_SumMin + 1;
        if (min)
            *min = m_SumMin;
        if (max)
            *max = m_SumMax;
        return;
    }
    if (m_ImageMin == m_ImageMax && m_ImageMin <= 0) {
        ScanImage(false);
        if (m_ImageMin == m_ImageMax && m_ImageMax <= 0)
            m_ImageMax = m_ImageMax + 1;
    }
    if (min)
        *min = m_ImageMin;
    if (max)
        *max = m_ImageMax;
}

// Extremes of the clipped part, cached together with m_ScanRect, the rectangle they were taken
// from. A clip covering the whole displayed image shares the image extremes through GetMinMax.
void CImage::GetMinMaxUseClip(int *min, int *max)
{
    if (m_ScanRect.IsZero())
        m_ScanRect = WholeDisplayedImage();
    if (m_Clip == WholeDisplayedImage()) {
        GetMinMax(min, max);
        return;
    }
    if ((m_ClipMin == m_ClipMax && m_ClipMin <= 0) || !(m_Clip == m_ScanRect)) {
        m_ScanRect = m_Clip;
        ScanImage(false);
    }
    if (m_ClipMin == m_ClipMax && m_ClipMax <= 0)
        m_ClipMax = m_ClipMax + 1;
    if (min)
        *min = m_ClipMin;
    if (max)
        *max = m_ClipMax;
}

// Scans m_ScanRect and files the result by what was scanned: summed frames, whole image or clip.
// With selectedOnly and several frames it reads just the selected frame's buffer; otherwise it
// goes through the frames and gathers one common range. Callers set m_ScanRect first, since it
// decides which pair of members is written.
void CImage::ScanImage(bool selectedOnly)
{
    const ImageRect whole = WholeDisplayedImage();
    if (IsColor()) {
        m_ImageMin = 0;
        // A colour pixel is measured by the sum of its three bytes, so the range ends at 3 x 255 =
        // 765. The whole image gets this fixed range without reading pixels.
        m_ImageMax = 765;
        if (m_ScanRect == whole || m_ScanRect.IsZero())
            return;
        const std::uint8_t *rgb = GetImageRGB(0);
        if (!rgb)
            ThrowBrondiException("CImage::ScanImage", __LINE__, "RGB Buffer allocation problem.", "");
        // The scan rectangle is bounded by the stored image.
        const int top = m_ScanRect.top, bottom = std::min<int>(m_ScanRect.bottom, m_Height);
        const int left = m_ScanRect.left, right = std::min<int>(m_ScanRect.right, m_Width);
        // Start values outside 0 to 765, so that the first pixel replaces both.
        int lo = 766, hi = -1;
        for (int r = top; r < bottom; ++r)
            if (right > left)
                m_ScanBufRGB(rgb + (static_cast<size_t>(r) * m_Width + left) * 3, right - left, &lo, &hi, r == top);
        m_ClipMin = lo;
        m_ClipMax = hi;
        return;
    }
    // An unset scan rectangle means the whole image, also for this scan.
    if (m_ScanRect.IsZero())
        m_ScanRect = whole;
    int frames = m_Owner ? m_Owner->GetNumTimeSlots() : m_Frames;
    if (frames < 1)
        frames = 1;
    // A study may count more time slots than this image holds.
    if (m_Frames > 1 && frames > m_Frames)
        frames = m_Frames;
    int lo = 0, hi = 0;
    if (selectedOnly && frames > 1) {
        void *buffer = GetFrameBuffer(m_SelectedFrame);
        if (!buffer)
            ThrowBrondiException("CImage::ScanImage", __LINE__,
                                 "Buffer allocation problem, failure to read raw pixels.", "");
        m_ScanBuf(buffer, m_PixelCount, &lo, &hi, true);
    } else {
        for (int f = 0; f < frames; ++f) {
            void *buffer = GetFrameBuffer(static_cast<std::int16_t>(f));
            if (!buffer)
                ThrowBrondiException("CImage::ScanImage", __LINE__, "Buffer allocation problem.", "Finding min/max");
            // Frame 0 starts the range and later frames can only widen it.
            m_ScanBuf(buffer, m_PixelCount, &lo, &hi, f == 0);
        }
    }
    if (selectedOnly && frames > 1 && m_SelectedFrame == FRAME_ALL_SUMMED) {
        m_SumMin = lo;
        m_SumMax = hi;
    } else if (m_ScanRect == whole) {
        m_ImageMin = lo;
        m_ImageMax = hi;
    } else {
        m_ClipMin = lo;
        m_ClipMax = hi;
    }
}

namespace {
// Widens min and max by the pixels of r, whose coordinates are those of the stored image. Pixels
// are copied out with memcpy, so the buffer needs no alignment for T, and positions outside
// `count` are skipped.
template <class T>
void ScanRect(const void *buffer, int count, int width, const ImageRect &r, int *min, int *max, bool fresh)
{
    const auto *p = static_cast<const std::uint8_t *>(buffer);
    bool first = fresh;
    for (int i = r.top; i < r.bottom; ++i)
        for (int j = r.left; j < r.right; ++j) {
            const long index = static_cast<long>(i) * width + j;
            if (index < 0 || index >= count)
                continue;
            T raw;
            std::memcpy(&raw, p + static_cast<size_t>(index) * sizeof(T), sizeof(T));
            const int v = TruncToInt(static_cast<double>(raw));
            // The first pixel sets both ends, so min never exceeds max afterwards. The else-if
            // below relies on that: no value can then be both a new maximum and a new minimum.
            if (first) {
                *min = *max = v;
                first = false;
            }
            if (v > *max)
                *max = v;
            else if (v < *min)
                *min = v;
        }
}
}  // namespace

void CImage::m_ScanBuf(const void *buffer, int count, int *min, int *max, bool fresh)
{
    const int depth = GetCurDepth();
    if (depth == 24) {
        *min = 0;
        *max = 765;
        return;
    }
    const int access = GetPixelType();
    if (fresh) {
        // Inverted ranges stand for "nothing seen". They survive only if the rectangle holds no
        // pixel, in which case an 8-bit scan reports 255 and 0.
        switch (access) {
        case kPixU8: *min = 255; *max = 0; break;
        case kPixU16: *min = 65535; *max = 0; break;
        case kPixS16: *min = 32767; *max = -32768; break;
        default: *min = 2147483647; *max = -2147483647; break;
        }
    }
    // The scan rectangle is in displayed coordinates but the buffer is in stored order, so a copy
    // is converted and m_ScanRect itself stays comparable with the clip.
    ImageRect r = m_ScanRect;
    m_UnRotateClip(r);
    // Bounded by the stored image whatever the rectangle says.
    r.top = std::max<std::int16_t>(r.top, 0);
    r.left = std::max<std::int16_t>(r.left, 0);
    r.bottom = S16(std::min<int>(r.bottom, m_Height));
    r.right = S16(std::min<int>(r.right, m_Width));
    switch (access) {
    case kPixU8: ScanRect<std::uint8_t>(buffer, count, m_Width, r, min, max, fresh); break;
    case kPixU16: ScanRect<std::uint16_t>(buffer, count, m_Width, r, min, max, fresh); break;
    case kPixS16: ScanRect<std::int16_t>(buffer, count, m_Width, r, min, max, fresh); break;
    case kPixF32: ScanRect<float>(buffer, count, m_Width, r, min, max, fresh); break;
    case kPixS32:
    case kPixU32: ScanRect<std::int32_t>(buffer, count, m_Width, r, min, max, fresh); break;
    default: ThrowBrondiException("CImage::m_ScanBuf", __LINE__, "We don't handle this pixel depth", "Finding min max");
    }
}

void CImage::m_ScanBufRGB(const std::uint8_t *rgb, int count, int *min, int *max, bool fresh)
{
    if (fresh) {
        *min = 766;
        *max = -1;
    }
    for (int i = 0; i < count; ++i) {
        const int v = rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2];
        if (v > *max)
            *max = v;
        // Not an else-if: from the start values 766 and -1 the first pixel has to set both ends. A
        // pixel of 10, 20, 30 gives 60 for each.
        if (v < *min)
            *min = v;
    }
}

// ---- contrast and packing

void CImage::AdjustContrast(float lower, float upper, std::int16_t mode)
{
    if (upper < lower)
        std::swap(lower, upper);
    if (m_ContrastEnabled == 0)
        return;
    if (lower == -1.0f && upper == -1.0f)
        ThrowBrondiException("CImage::AdjustContrast", __LINE__, "CImage: invalid up/lo",
                             "Looks like trying to reset contrast");
    // Mode 2 takes the limits as pixel values. Adding a half before truncation rounds a positive
    // upper limit, while the lower one is cut: 10.6 and 99.6 give a window of 10 to 100.
    if (mode == 2) {
        m_WinUpper = TruncToInt(upper + 0.5);
        m_WinLower = TruncToInt(lower);
        m_WinLowerF = lower;
        m_WinUpperF = upper;
        FreePackBuf();
        return;
    }
    // A window of 0 to 0 means none is set, so there is nothing to adjust; the request is kept in
    // the pending members and the packed bytes stay valid.
    if (m_WinLower == 0 && m_WinUpper == 0) {
        m_PendLower = lower;
        m_PendUpper = upper;
        return;
    }
    if (m_ImageMin == 0 && m_ImageMax == 0)
        GetMinMax(nullptr, nullptr);
    const double mn = m_ImageMin, mx = m_ImageMax;
    // Mode 1 takes fractions of the image's range: with extremes 100 and 1100, 0.2 and 0.8 give a
    // window of 300 to 900.
    if (mode == 1) {
        const double r = mx - mn;
        m_WinUpperF = static_cast<float>(upper * r + mn);
        m_WinUpper = TruncToInt(m_WinUpperF + 0.5);
        m_WinLowerF = static_cast<float>(lower * r + mn);
        m_WinLower = TruncToInt(m_WinLowerF);
    } else {
        const double d = static_cast<double>(m_WinUpper) - m_WinLower;
        // Other modes take fractions of the current window: 0.25 and 0.75 of 100 to 300 give 150
        // to 250. A window narrower than 6 is too small to subdivide in whole pixel values and is
        // handled by the branches below.
        if (d >= 6) {
            m_WinUpperF = static_cast<float>(upper * d + m_WinLower);
            m_WinUpper = TruncToInt(m_WinUpperF + 0.5);
            m_WinLowerF = static_cast<float>(lower * d + m_WinLower);
            m_WinLower = TruncToInt(m_WinLowerF);
        } else if (upper - lower <= 1) {
            // A constant image has no range to scale by.
            const double range = mx - mn != 0 ? mx - mn : 1;
            const int h = TruncToInt((lower + upper - 1) * (m_WinUpper - mn) / range + m_WinUpper);
            // Equal limits turn the window into a threshold: m_PackBuf paints values from h
            // upwards high and the rest low.
            m_WinLower = m_WinUpper = h;
            m_WinLowerF = m_WinUpperF = static_cast<float>(h);
        } else {
            // Widening a very narrow window reopens it around its centre by a tenth of the image
            // range each way: 200 to 202 in an image of 0 to 1000 becomes 101 to 301.
            const int c = (m_WinLower + m_WinUpper) / 2;
            const double s = (mx - mn) * 0.1;
            m_WinUpperF = static_cast<float>(c + s);
            m_WinLowerF = static_cast<float>(c - s);
            m_WinUpper = TruncToInt(m_WinUpperF);
            m_WinLower = TruncToInt(m_WinLowerF);
        }
    }
    FreePackBuf();
}

// Packs m_Width pixels into display bytes. Despite the parameter's name it takes the start of the
// whole buffer: m_PackInPos selects the pixels and m_PackOutOffset the place in m_PackOut, and
// GetPackBuf sets both, the window, the shift and the table beforehand.
void CImage::m_PackBuf(const void *row)
{
    const int depth = GetCurDepth();
    int access = 0;
    if (depth == 8 || depth == 24)
        access = kPixU8;
    else if (depth == 16)
        access = IsUnsigned() ? kPixU16 : kPixS16;
    else if (depth == 32)
        access = GetPixelType() == kPixF32 ? kPixF32 : kPixS32;
    else
        ThrowBrondiException("CImage::m_PackBuf", __LINE__, "Unsupported pixel depth", "");
    if (!row || !m_PackOut)
        return;
    const auto *p = static_cast<const std::uint8_t *>(row);
    for (int k = 0; k < m_Width; ++k, ++m_PackInPos) {
        long v = 0;
        const size_t at = static_cast<size_t>(m_PackInPos);
        switch (access) {
        case kPixU8: v = p[at]; break;
        case kPixU16: { std::uint16_t x; std::memcpy(&x, p + at * 2, 2); v = x; break; }
        case kPixS16: { std::int16_t x; std::memcpy(&x, p + at * 2, 2); v = x; break; }
        case kPixF32: { float x; std::memcpy(&x, p + at * 4, 4); v = TruncToInt(x); break; }
        default: { std::int32_t x; std::memcpy(&x, p + at * 4, 4); v = x; break; }
        }
        std::uint8_t out;
        // Testing the upper limit first decides the case of equal limits. Past both tests the
        // value lies strictly inside the window, so the table index cannot be negative.
        if (v >= m_WinUpper)
            out = m_PackHigh;
        else if (v <= m_WinLower)
            out = m_PackLow;
        else {
            // The table has 256 entries whatever shift the caller chose.
            long index = (v - m_WinLower) >> m_PackShift;
            out = m_PackLut[index > 255 ? 255 : index];
        }
        m_PackOut[m_PackOutOffset + k] = out;
    }
}

// Returns the packed bytes in stored orientation, building them on first use. The buffer belongs
// to the image, and whatever changes pixels or window must call FreePackBuf, or the old bytes are
// returned again.
const std::uint8_t *CImage::GetPackBuf()
{
    if (m_PackedBuf)
        return m_PackedBuf;
    CheckRawBuf();
    const int savedLower = m_WinLower, savedUpper = m_WinUpper;
    // With no window set, the extremes serve as one for this packing only. The saved 0 to 0 is put
    // back at the end, so AdjustContrast still sees that no window was chosen.
    if (m_WinLower == 0 && m_WinUpper == 0)
        GetMinMax(&m_WinLower, &m_WinUpper);
    const long range = static_cast<long>(m_WinUpper) - m_WinLower;
    m_PackShift = 0;
    // Shrinks the window to at most 256 steps. A range of 1000 needs shift 2 and has 250 steps, so
    // a value 500 above the lower limit reads entry 125, which is 125 x 255 / 250 = 127. The
    // minimum of one step avoids division by zero for an empty range.
    while ((range >> m_PackShift) > 255)
        ++m_PackShift;
    const long steps = std::max(1L, range >> m_PackShift);
    for (int i = 0; i < 256; ++i)
        m_PackLut[i] = static_cast<std::uint8_t>(std::min(255L, i * 255L / steps));
    m_PackLow = 0;
    m_PackHigh = 255;
    m_PackedBuf = AllocPixels(static_cast<size_t>(m_PixelCount));
    m_PackOut = m_PackedBuf;
    for (int r = 0; r < m_Height; ++r) {
        m_PackInPos = r * m_Width;
        m_PackOutOffset = r * m_Width;
        m_PackBuf(m_CurBuf);
    }
    m_PackOut = nullptr;
    m_WinLower = savedLower;
    m_WinUpper = savedUpper;
    return m_PackedBuf;
}

// ---- displayable copy and scaling

int CImage::Realize(CImage *source)
{
    if (!source)
        return 1;
    ReleaseAll();
    ClearFields();
    const void *summed = source->GetSummedBuffer();
    if (!summed)
        return 1;
    m_Width = source->m_Width;
    m_Height = source->m_Height;
    // The summed frames of a multi-frame source are 32-bit sums.
    m_Depth = source->GetCurDepth();
    m_CurDepth = m_Depth;
    m_PixelCount = m_Width * m_Height;
    m_FrameSize = static_cast<int>(RawBytes(1, m_PixelCount, m_Depth));
    m_DispWidth = m_Width;
    m_DispHeight = m_Height;
    GetImage(FRAME_ALL_SUMMED);
    std::memcpy(m_CurBuf, summed, RawBytes(1, m_PixelCount, m_Depth));
    if (source->m_RGBBuf) {
        m_RGBBuf = AllocPixels(static_cast<size_t>(m_PixelCount) * 3);
        std::memcpy(m_RGBBuf, source->m_RGBBuf, static_cast<size_t>(m_PixelCount) * 3);
    }
    // The order matters: the mirror acts on displayed columns and the clip is in displayed
    // coordinates, so the pixels must be turned first, then mirrored, then cut. m_DoRawRotation
    // also swaps m_Width and m_Height, which the clip is compared with next.
    m_Rotation = source->m_Rotation;
    m_DoRawRotation();
    if (source->m_Owner && source->m_Owner->m_Flip)
        m_DoRawMirror();
    const ImageRect clip = source->m_Clip;
    if (clip == ImageRect{0, 0, S16(m_Height), S16(m_Width)})
        return 0;
    const int depth = GetCurDepth();
    if (depth != 8 && depth != 16 && depth != 32)
        ThrowBrondiException("CImage::Realize", __LINE__, "Invalid pixel depth specified",
                             "Applying clip/contrast/rotation");
    if (clip.top < 0 || clip.left < 0 || clip.bottom > m_Height || clip.right > m_Width || clip.bottom <= clip.top
        || clip.right <= clip.left)
        ThrowBrondiException("CImage::Realize", __LINE__, "Invalid Clip Rectangle",
                             "Clip specifies pixels outside the image");
    const int w = clip.right - clip.left, h = clip.bottom - clip.top;
    const size_t bpp = BytesPerPixel(depth);
    std::uint8_t *block = AllocPixels(static_cast<size_t>(w) * h * bpp);
    const auto *src = static_cast<const std::uint8_t *>(m_CurBuf);
    for (int r = 0; r < h; ++r)
        std::memcpy(block + static_cast<size_t>(r) * w * bpp,
                    src + (static_cast<size_t>(r + clip.top) * m_Width + clip.left) * bpp, w * bpp);
    // The old buffer and m_Width are needed until the rows are copied, as the source stride is the
    // unclipped width. Only then do size, pixel count and frame size change, together.
    std::free(m_RawBuf);
    m_RawBuf = block;
    m_CurBuf = block;
    m_Width = m_DispWidth = w;
    m_Height = m_DispHeight = h;
    m_PixelCount = w * h;
    m_FrameSize = static_cast<int>(RawBytes(1, m_PixelCount, depth));
    m_Clip = ImageRect{0, 0, S16(h), S16(w)};
    ResetPixelAccess();
    return 0;
}

namespace {
// Whether offset + scale x v, truncated, fits pixels of this depth for v at both extremes.
bool ScaledRangeFits(float scale, float offset, int lowest, int highest, int depth, bool isUnsigned)
{
    // The mapping is linear, so its results are furthest out at the two extremes; a negative scale
    // swaps them, hence max and min. For unsigned 8-bit pixels of 0 to 200, scale 2 reaches 400,
    // above 255, and does not fit.
    const double a = std::trunc(offset + static_cast<double>(scale) * lowest);
    const double b = std::trunc(offset + static_cast<double>(scale) * highest);
    const double largest = isUnsigned ? std::ldexp(1.0, depth) - 1 : std::ldexp(1.0, depth - 1) - 1;
    const double smallest = isUnsigned ? 0 : -std::ldexp(1.0, depth - 1);
    return std::max(a, b) <= largest && std::min(a, b) >= smallest;
}
}  // namespace

void CImage::ScaleImage(float scale, float offset)
{
    // A factor this close to zero would flatten the image to the offset, so the call is ignored.
    // The next test skips a scaling that is practically the identity.
    if (std::fabs(scale) <= 0.001f)
        return;
    if (std::fabs(scale - 1.0f) <= 0.001f && std::fabs(offset) <= 0.01f)
        return;
    ScanImage(true);
    // Unsigned pixels are widened for a negative offset (room for negative
    // results), and whenever the results at the extremes do not fit.  The
    // wider pixels are signed, so 8-bit pixels may need a second step.
    while (GetCurDepth() < 32
           && ((IsUnsigned() && offset < 0)
               || !ScaledRangeFits(scale, offset, m_ImageMin, m_ImageMax, GetCurDepth(), IsUnsigned()))) {
        // Widening rebuilds one frame and replaces the raw buffer by it, which would lose the
        // other frames or leave a separate current buffer behind.
        if (m_Frames > 1 || m_CurBuf != m_RawBuf)
            ThrowBrondiException("CImage::ScaleImage", __LINE__, "Can't increase depth of gated data for scaling",
                                 "Unimplemented feature");
        CheckRawBuf();
        const int wider = GetCurDepth() == 8 ? 16 : 32;
        std::uint8_t *block = AllocPixels(RawBytes(1, m_PixelCount, wider));
        for (int i = 0; i < m_PixelCount; ++i) {
            // GetPixelValue must still read at the old depth, so the depth members and the buffer
            // change only after this loop.
            const int v = GetPixelValue(i);
            if (wider == 16) {
                const auto w = static_cast<std::int16_t>(v);
                std::memcpy(block + static_cast<size_t>(i) * 2, &w, 2);
            } else {
                const auto w = static_cast<std::int32_t>(v);
                std::memcpy(block + static_cast<size_t>(i) * 4, &w, 4);
            }
        }
        std::free(m_RawBuf);
        m_RawBuf = block;
        m_CurBuf = block;
        m_Depth = m_CurDepth = wider;
        m_FrameSize = static_cast<int>(RawBytes(1, m_PixelCount, wider));
        ResetPixelAccess();
    }
    CheckRawBuf();
    const bool real = GetPixelType() == kPixF32;
    const bool unsignedNow = IsUnsigned();
    for (int i = 0; i < m_PixelCount; ++i) {
        if (real) {
            float v = offset + scale * GetPixelValueF(i);
            if (unsignedNow && v < 0)
                v = 0;
            SetPixelValue(i, v);
        } else {
            // Computed in double and truncated like ScaledRangeFits, so the range check holds for
            // the values stored: scale 0.5 and offset 10 turn 7 into 13.
            int v = TruncToInt(offset + static_cast<double>(scale) * GetPixelValue(i));
            if (unsignedNow && v < 0)
                v = 0;
            SetPixelValue(i, v);
        }
    }
    // The cached extremes and packed bytes describe the pixels before scaling and have to be
    // worked out again.
    ClearExtremes();
    FreePackBuf();
}
