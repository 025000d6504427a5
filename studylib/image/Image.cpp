#include "Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "BrondiException.h"
#include "Histogram.h"
#include "ImageAd.h"

IMPLEMENT_DYNAMIC(CImage, CObject)
IMPLEMENT_DYNAMIC(CImageTemp, CImage)

namespace {
size_t BytesPerPixel(PixelType t)
{
    switch (t) {
    case PIX_U8: return 1;
    case PIX_S16:
    case PIX_U16: return 2;
    case PIX_S32:
    case PIX_F32: return 4;
    }
    return 0;
}

int ClampToInt(double v)
{
    if (v <= std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (v >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(std::floor(v));
}

// Convolves lines of n values (stride apart) with taps centred on each value,
// edges clamped, normalised by the taps' sum.
void Convolve(std::vector<float> &data, size_t lines, size_t n, size_t lineStep, size_t stride,
              const std::vector<int> &taps)
{
    if (taps.empty() || n == 0)
        return;
    long sum = 0;
    for (int t : taps)
        sum += t;
    const double norm = sum != 0 ? static_cast<double>(sum) : 1.0;
    const long centre = static_cast<long>(taps.size()) / 2;
    std::vector<float> line(n);
    for (size_t l = 0; l < lines; ++l) {
        float *base = data.data() + l * lineStep;
        for (size_t i = 0; i < n; ++i)
            line[i] = base[i * stride];
        for (size_t i = 0; i < n; ++i) {
            double acc = 0;
            for (size_t k = 0; k < taps.size(); ++k) {
                long j = static_cast<long>(i) + static_cast<long>(k) - centre;
                j = std::clamp(j, 0L, static_cast<long>(n) - 1);
                acc += taps[k] * static_cast<double>(line[static_cast<size_t>(j)]);
            }
            base[i * stride] = static_cast<float>(acc / norm);
        }
    }
}
}  // namespace

void CImage::SetGeometry(int width, int height, int frames, PixelType type)
{
    if (width <= 0 || height <= 0 || frames <= 0 || BytesPerPixel(type) == 0)
        ThrowBrondiException("CImage::SetGeometry", __LINE__, "Invalid image geometry", "Parameter check");
    FreeBuffers(true);
    m_nWidth = width;
    m_nHeight = height;
    m_nFrames = frames;
    m_nPixelType = type;
}

int CImage::GetBitsPerPixel() const { return static_cast<int>(BytesPerPixel(m_nPixelType) * 8); }

void CImage::LoadRawPixels(std::vector<std::uint8_t> &)
{
    ThrowBrondiException("CImage::LoadRawPixels", __LINE__, "This method must be overridden.", "Programming error");
}

void CImage::EnsureRaw()
{
    if (!m_raw.empty())
        return;
    std::vector<std::uint8_t> raw;
    LoadRawPixels(raw);
    if (raw.size() != PixelsPerFrame() * static_cast<size_t>(m_nFrames) * BytesPerPixel(m_nPixelType))
        ThrowBrondiException("CImage::GetImage", __LINE__, "Pixel data does not match the image size",
                             "Consistency check");
    m_raw.swap(raw);
}

void CImage::CheckFrame(int frame) const
{
    if (frame < -1 || frame >= m_nFrames)
        ThrowBrondiException("CImage::GetImage", __LINE__, "Frame out of range", "Parameter check");
}

double CImage::RawValue(int frame, size_t index) const
{
    const std::uint8_t *p = m_raw.data() + (static_cast<size_t>(frame) * PixelsPerFrame() + index) * BytesPerPixel(m_nPixelType);
    switch (m_nPixelType) {
    case PIX_U8: return *p;
    case PIX_S16: { std::int16_t v; std::memcpy(&v, p, 2); return v; }
    case PIX_U16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
    case PIX_S32: { std::int32_t v; std::memcpy(&v, p, 4); return v; }
    case PIX_F32: { float v; std::memcpy(&v, p, 4); return v; }
    }
    ThrowBrondiException("CImage::GetPixelValueF", __LINE__, "Invalid pixel depth", "Sanity check");
}

std::vector<double> CImage::FrameValues(int frame)
{
    EnsureRaw();
    CheckFrame(frame);
    const size_t n = PixelsPerFrame();
    if (frame == FRAME_ALL_SUMMED && m_nFrames > 1) {
        if (m_summed.empty()) {
            m_summed.assign(n, 0.0);
            for (int f = 0; f < m_nFrames; ++f)
                for (size_t i = 0; i < n; ++i)
                    m_summed[i] += RawValue(f, i);
        }
        return m_summed;
    }
    std::vector<double> values(n);
    int f = frame < 0 ? 0 : frame;
    for (size_t i = 0; i < n; ++i)
        values[i] = RawValue(f, i);
    return values;
}

int CImage::GetImage(int frame)
{
    CheckFrame(frame);
    EnsureRaw();
    if (!IsCurrentFrame(frame)) {
        m_bWorkValid = false;
        FreePackBuf();
    }
    m_nCurrentFrame = frame;
    return 0;
}

void CImage::FreeBuffers(bool raw)
{
    if (m_bLocked)
        return;
    std::vector<float>().swap(m_work);
    m_bWorkValid = false;
    std::vector<double>().swap(m_summed);
    FreePackBuf();
    if (raw) {
        std::vector<std::uint8_t>().swap(m_raw);
        m_bRangeValid = m_bClipRangeValid = false;
    }
}

bool CImage::IsCurrentFrame(int frame) const
{
    if (frame == m_nCurrentFrame)
        return true;
    return m_nFrames == 1 && (frame == 0 || frame == -1) && (m_nCurrentFrame == 0 || m_nCurrentFrame == -1);
}

void CImage::GetMinMax(int *min, int *max)
{
    if (!m_bRangeValid || m_nRangeFrame != m_nCurrentFrame || m_raw.empty()) {
        std::vector<double> v = FrameValues(m_nCurrentFrame);
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        m_nMin = ClampToInt(*lo);
        m_nMax = ClampToInt(*hi);
        m_nRangeFrame = m_nCurrentFrame;
        m_bRangeValid = true;
    }
    if (min)
        *min = m_nMin;
    if (max)
        *max = m_nMax;
}

void CImage::SetClip(const CRect &clip)
{
    if (!(clip == m_clip))
        m_bClipRangeValid = false;
    m_clip = clip;
}

void CImage::GetMinMaxUseClip(int *min, int *max)
{
    if (!m_bClipRangeValid || m_raw.empty()) {
        std::vector<double> v = FrameValues(m_nCurrentFrame);
        int x0 = 0, y0 = 0, x1 = m_nWidth, y1 = m_nHeight;
        if (m_clip.Width() > 0 && m_clip.Height() > 0) {
            x0 = std::clamp(m_clip.left, 0, m_nWidth);
            x1 = std::clamp(m_clip.right, 0, m_nWidth);
            y0 = std::clamp(m_clip.top, 0, m_nHeight);
            y1 = std::clamp(m_clip.bottom, 0, m_nHeight);
        }
        double lo = 0, hi = 0;
        bool first = true;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                double p = v[static_cast<size_t>(y) * static_cast<size_t>(m_nWidth) + static_cast<size_t>(x)];
                if (first || p < lo)
                    lo = p;
                if (first || p > hi)
                    hi = p;
                first = false;
            }
        m_nClipMin = ClampToInt(lo);
        m_nClipMax = ClampToInt(hi);
        m_bClipRangeValid = true;
    }
    if (min)
        *min = m_nClipMin;
    if (max)
        *max = m_nClipMax;
}

void CImage::GetFrameBuffer(const float **buffer, int frame)
{
    if (!m_bWorkValid || m_nWorkFrame != frame) {
        std::vector<double> v = FrameValues(frame);
        m_work.assign(v.begin(), v.end());
        if (!m_tapsT.empty() && m_nFrames > 1 && frame >= 0) {
            // Weighted neighbouring frames, edges clamped.
            long sum = 0;
            for (int t : m_tapsT)
                sum += t;
            const double norm = sum != 0 ? static_cast<double>(sum) : 1.0;
            const int centre = static_cast<int>(m_tapsT.size()) / 2;
            for (size_t i = 0; i < m_work.size(); ++i) {
                double acc = 0;
                for (size_t k = 0; k < m_tapsT.size(); ++k) {
                    int f = std::clamp(frame + static_cast<int>(k) - centre, 0, m_nFrames - 1);
                    acc += m_tapsT[k] * RawValue(f, i);
                }
                m_work[i] = static_cast<float>(acc / norm);
            }
        }
        const size_t w = static_cast<size_t>(m_nWidth), h = static_cast<size_t>(m_nHeight);
        Convolve(m_work, h, w, w, 1, m_tapsX);
        Convolve(m_work, w, h, 1, w, m_tapsY);
        m_nWorkFrame = frame;
        m_bWorkValid = true;
        m_nCurrentFrame = frame;
    }
    if (buffer)
        *buffer = m_work.data();
}

float CImage::GetPixelValueF(int index) const
{
    if (BytesPerPixel(m_nPixelType) == 0)
        ThrowBrondiException("CImage::GetPixelValueF", __LINE__, "Invalid pixel depth", "Sanity check");
    if (index < 0 || static_cast<size_t>(index) >= PixelsPerFrame())
        ThrowBrondiException("CImage::GetPixelValueF", __LINE__, "Pixel index out of range", "Parameter check");
    if (m_bWorkValid)
        return m_work[static_cast<size_t>(index)];
    if (m_raw.empty())
        ThrowBrondiException("CImage::GetPixelValueF", __LINE__, "Image not loaded", "Sanity check");
    return static_cast<float>(RawValue(m_nCurrentFrame < 0 ? 0 : m_nCurrentFrame, static_cast<size_t>(index)));
}

const std::vector<std::uint8_t> &CImage::GetPackBuf()
{
    if (m_pack.empty()) {
        std::vector<double> v = FrameValues(m_nCurrentFrame);
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        double span = *hi - *lo;
        m_pack.resize(v.size());
        for (size_t i = 0; i < v.size(); ++i)
            m_pack[i] = static_cast<std::uint8_t>(span > 0 ? std::lround((v[i] - *lo) * 255.0 / span) : 0);
    }
    return m_pack;
}

void CImage::SetTaps(std::vector<int> &taps, const int *values, int count)
{
    if (values && count >= kMinTaps && count <= kMaxTaps)
        taps.assign(values, values + count);
    else
        taps.clear();
    bool locked = m_bLocked;
    m_bLocked = false;
    FreeBuffers(true);
    m_bLocked = locked;
}

void CImage::SetRotation(int code)
{
    if (code < 0 || code > 3)
        ThrowBrondiException("CImage::SetRotation", __LINE__, "We don't handle this rotation", "Parameter check");
    m_nRotation = code;
    m_displayClip = CRect();
    FreePackBuf();
}

void CImage::MakeHistogram(CHistogram &histogram, bool allFrames)
{
    if (allFrames) {
        EnsureRaw();
        for (int f = 0; f < m_nFrames; ++f)
            for (size_t i = 0; i < PixelsPerFrame(); ++i)
                histogram.Add(ClampToInt(RawValue(f, i)));
        return;
    }
    for (double v : FrameValues(m_nCurrentFrame))
        histogram.Add(ClampToInt(v));
}

CImageTemp::CImageTemp(int width, int height, int frames, PixelType type, std::vector<std::uint8_t> pixels)
    : m_pixels(std::move(pixels))
{
    SetGeometry(width, height, frames, type);
}

CImageTemp *CImageTemp::FromShorts(int width, int height, int frames, const std::vector<std::int16_t> &values)
{
    std::vector<std::uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return new CImageTemp(width, height, frames, PIX_S16, std::move(bytes));
}

void CImageTemp::LoadRawPixels(std::vector<std::uint8_t> &raw)
{
    ++m_nLoads;
    raw = m_pixels;
}
