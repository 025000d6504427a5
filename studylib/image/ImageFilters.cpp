// The processing side of the image: the X, Y and T smoothing kernels applied
// at load, pixel arithmetic with another image or a constant, histograms and
// histogram equalisation.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "BrondiException.h"
#include "Histogram.h"
#include "Image.h"
#include "ImageBuffers.h"

namespace {
// The old taps are freed before the new ones are looked at, so null values or a count outside
// kMinTaps to kMaxTaps leaves the pointer null and the count 0. That null pointer is how the
// passes below know that their filter is off.
void SetTaps(float *&taps, int &count, const float *values, int n)
{
    std::free(taps);
    taps = nullptr;
    count = 0;
    if (values && n >= CImage::kMinTaps && n <= CImage::kMaxTaps) {
        taps = reinterpret_cast<float *>(AllocPixels(sizeof(float) * static_cast<size_t>(n)));
        std::memcpy(taps, values, sizeof(float) * static_cast<size_t>(n));
        count = n;
    }
}

// Integer pixels take the result toward zero, kept inside the pixel's range.
template <class T>
T FromFloat(float v)
{
    if constexpr (std::is_floating_point_v<T>) {
        return v;
    } else {
        // The limits are held in double because float can't hold the largest 32-bit integers
        // exactly: 2147483647 would become 2147483648, which the cast back can't take. For 8-bit
        // pixels 260.7 becomes 260 and then 255, while -3.2 becomes -3 and then 0.
        const double lo = static_cast<double>(std::numeric_limits<T>::min());
        const double hi = static_cast<double>(std::numeric_limits<T>::max());
        double d = std::trunc(static_cast<double>(v));
        return static_cast<T>(d < lo ? lo : (d > hi ? hi : d));
    }
}

// One kernel pass along `lines` runs of n values, stride apart inside a run,
// lineStep apart between runs.  Neighbours outside the run add nothing.
template <class T>
void Kernel1D(void *buffer, int lines, int n, size_t lineStep, size_t stride, const float *w, int k)
{
    auto *base = static_cast<std::uint8_t *>(buffer);
    // Results gather in work and go back to the buffer only when the run is finished. Each sum
    // therefore reads the original values from in, not neighbours that this pass has already
    // changed.
    std::vector<float> work(static_cast<size_t>(n));
    std::vector<float> in(static_cast<size_t>(n));
    for (int line = 0; line < lines; ++line) {
        std::uint8_t *p = base + static_cast<size_t>(line) * lineStep * sizeof(T);
        for (int i = 0; i < n; ++i) {
            T v;
            std::memcpy(&v, p + static_cast<size_t>(i) * stride * sizeof(T), sizeof(T));
            in[static_cast<size_t>(i)] = static_cast<float>(v);
        }
        for (int i = 0; i < n; ++i) {
            // w is one half of a symmetric kernel: w[0] weighs the centre and w[l] both values at
            // distance l. Sums near the ends aren't rescaled for the missing neighbours. With w =
            // {0.5, 0.25} and the run 4, 8, 12, the middle gives 4 + 1 + 3 = 8 and the first 2 + 2
            // = 4.
            float acc = w[0] * in[static_cast<size_t>(i)];
            for (int l = 1; l < k; ++l) {
                if (i - l >= 0)
                    acc += w[l] * in[static_cast<size_t>(i - l)];
                if (i + l < n)
                    acc += w[l] * in[static_cast<size_t>(i + l)];
            }
            // A negative sum becomes 0 for signed and float pixels too. Only the finished sum is
            // tested, so negative weights may pull it below 0 on the way.
            work[static_cast<size_t>(i)] = acc < 0 ? 0 : acc;
        }
        for (int i = 0; i < n; ++i) {
            T v = FromFloat<T>(work[static_cast<size_t>(i)]);
            std::memcpy(p + static_cast<size_t>(i) * stride * sizeof(T), &v, sizeof(T));
        }
    }
}

// The pixel kind a kernel pass works on, by the image depth and kind.
enum class Kind { U8, U16, S16, F32, U32, S32 };
}  // namespace

// The kernels are applied at load, so the cached range and the buffers may still reflect the
// previous taps. Both are reset here, and the same holds for the Y and T setters.
void CImage::SetFiltX(const float *taps, int count)
{
    SetTaps(m_FiltXTaps, m_FiltXCount, taps, count);
    m_ImageMin = m_ImageMax = 0;
    FreeBuffers(true);
}

void CImage::SetFiltY(const float *taps, int count)
{
    SetTaps(m_FiltYTaps, m_FiltYCount, taps, count);
    m_ImageMin = m_ImageMax = 0;
    FreeBuffers(true);
}

void CImage::SetFiltT(const float *taps, int count)
{
    SetTaps(m_FiltTTaps, m_FiltTCount, taps, count);
    m_ImageMin = m_ImageMax = 0;
    FreeBuffers(true);
}

namespace {
// Maps depth and signedness to the type Kernel1D is instantiated with. 8-bit pixels count as
// unsigned whatever IsUnsigned says, and rgb is refused with the category text of the calling
// pass.
Kind KernelKind(CImage &image, const char *context, const char *rgbCategory)
{
    switch (image.GetDepth()) {
    case 8: return Kind::U8;
    case 16: return image.IsUnsigned() ? Kind::U16 : Kind::S16;
    case 32:
        if (image.GetPixelType() == kPixF32)
            return Kind::F32;
        return image.IsUnsigned() ? Kind::U32 : Kind::S32;
    case 24: ThrowBrondiException(context, __LINE__, "Attempt to filter rgb image", rgbCategory);
    default: ThrowBrondiException(context, __LINE__, "Attempt to filter unsupported pixel depth", "");
    }
}

void RunKernel(Kind kind, void *buffer, int lines, int n, size_t lineStep, size_t stride, const float *w, int k)
{
    switch (kind) {
    case Kind::U8: Kernel1D<std::uint8_t>(buffer, lines, n, lineStep, stride, w, k); break;
    case Kind::U16: Kernel1D<std::uint16_t>(buffer, lines, n, lineStep, stride, w, k); break;
    case Kind::S16: Kernel1D<std::int16_t>(buffer, lines, n, lineStep, stride, w, k); break;
    case Kind::F32: Kernel1D<float>(buffer, lines, n, lineStep, stride, w, k); break;
    case Kind::U32: Kernel1D<std::uint32_t>(buffer, lines, n, lineStep, stride, w, k); break;
    case Kind::S32: Kernel1D<std::int32_t>(buffer, lines, n, lineStep, stride, w, k); break;
    }
}
}  // namespace

void CImage::m_FiltX()
{
    // Tested before KernelKind, so an rgb image without an X filter passes through instead of
    // throwing. m_FiltY does the same.
    if (!m_FiltXTaps)
        return;
    const Kind kind = KernelKind(*this, "CImage::m_FiltX", "Function not implemented");
    CheckRawBuf();
    // Rows are the runs here: m_Height runs of m_Width pixels, m_Width apart, with neighbours 1
    // apart.
    RunKernel(kind, m_CurBuf, m_Height, m_Width, static_cast<size_t>(m_Width), 1, m_FiltXTaps, m_FiltXCount);
}

void CImage::m_FiltY()
{
    if (!m_FiltYTaps)
        return;
    const Kind kind = KernelKind(*this, "CImage::m_FiltY", "Function not implemented yet");
    if (!m_CurBuf)
        ThrowBrondiException("t_YFilt", __LINE__, "No filter or image passed", "");
    // Columns are the runs: m_Width runs that start 1 pixel apart, with neighbours a whole row of
    // m_Width pixels apart.
    RunKernel(kind, m_CurBuf, m_Width, m_Height, 1, static_cast<size_t>(m_Width), m_FiltYTaps, m_FiltYCount);
}

// Smooths each pixel position through time, in place. Frames lie one after another, m_PixelCount
// values apart, so one position is gathered from every frame into in before its results are
// written.
template <class T>
void CImage::TKernel(T *frames)
{
    const int f = m_Frames, k = m_FiltTCount;
    const float *w = m_FiltTTaps;
    std::vector<float> in(static_cast<size_t>(f)), work(static_cast<size_t>(f));
    const size_t step = static_cast<size_t>(m_PixelCount);
    // Frame indices wrap round the cycle, however long the kernel.
    auto wrap = [f](int g) { return ((g % f) + f) % f; };
    for (size_t pos = 0; pos < step; ++pos) {
        for (int g = 0; g < f; ++g)
            in[static_cast<size_t>(g)] = static_cast<float>(frames[pos + static_cast<size_t>(g) * step]);
        for (int g = 0; g < f; ++g) {
            float acc = w[0] * in[static_cast<size_t>(g)];
            for (int l = 1; l < k; ++l) {
                // With 4 frames, frame 0 at l = 1 asks for frame -1; the remainder is -1, adding 4
                // gives 3, so the last frame is used. When the kernel reaches further than the
                // cycle, a frame is counted more than once.
                acc += w[l] * in[static_cast<size_t>(wrap(g - l))];
                acc += w[l] * in[static_cast<size_t>(wrap(g + l))];
                // The running sum is clamped after each pair, unlike in Kernel1D, so the order of
                // the taps matters. A partial sum of -5 followed by a pair worth 8 gives 8 here,
                // where clamping only at the end would give 3.
                if (acc < 0)
                    acc = 0;
            }
            work[static_cast<size_t>(g)] = acc;
        }
        for (int g = 0; g < f; ++g)
            frames[pos + static_cast<size_t>(g) * step] = FromFloat<T>(work[static_cast<size_t>(g)]);
    }
}

void CImage::ApplyTKernel()
{
    // Chosen by m_Depth, the depth of the frames in m_RawBuf, and not by m_CurDepth, which goes
    // with m_CurBuf.
    switch (m_Depth) {
    case 8: TKernel(m_RawBuf); break;
    case 16:
        if (IsUnsigned())
            TKernel(reinterpret_cast<std::uint16_t *>(m_RawBuf));
        else
            TKernel(reinterpret_cast<std::int16_t *>(m_RawBuf));
        break;
    case 32:
        if (IsFloat())
            TKernel(reinterpret_cast<float *>(m_RawBuf));
        else if (IsUnsigned())
            TKernel(reinterpret_cast<std::uint32_t *>(m_RawBuf));
        else
            TKernel(reinterpret_cast<std::int32_t *>(m_RawBuf));
        break;
    case 24:
        ThrowBrondiException("CImage::FiltImage", __LINE__, "Attempt to filter rgb image",
                             "Function not implemnted yet");
    default: ThrowBrondiException("CImage::FiltImage", __LINE__, "Attempt to filter unsupported pixel depth", "");
    }
}

void CImage::FiltImage()
{
    // The passes below may leave another frame or the sum current. restore puts the caller's
    // buffer and depth back, and resets pixel access so that it follows them.
    void *savedBuf = m_CurBuf;
    const int savedDepth = m_CurDepth;
    auto restore = [&] {
        m_CurBuf = savedBuf;
        m_CurDepth = savedDepth;
        ResetPixelAccess();
    };
    if (m_FiltXTaps || m_FiltYTaps) {
        int mn = 0, mx = 0;
        // The range is taken once, before any pass, so that all frames are scaled by the same
        // factor. A range of 20 gives 100 / 20 = 5, and one of 80 leaves the factor at 1.
        GetMinMax(&mn, &mx);
        const double r = static_cast<double>(mx) - mn;
        // A range of 0 has nothing to stretch.
        const float factor = (r > 0 && r < 50) ? static_cast<float>(100.0 / r) : 1.0f;
        if (m_Frames > 1 && m_RawBuf) {
            for (int f = 0; f < m_Frames; ++f) {
                GetImage(static_cast<std::int16_t>(f));
                // Scaling comes before the kernels because integer results lose their fraction
                // there, which costs a narrow range most. Any range from 1 to 49 gives a factor
                // above 2, so the test only skips the factor of 1.
                if (factor > 2)
                    MulConst(factor);
                m_FiltX();
                m_FiltY();
            }
            restore();
        } else {
            CheckRawBuf();
            if (factor > 2)
                MulConst(factor);
            m_FiltX();
            m_FiltY();
        }
    }
    // The T kernel mixes frames, so it has to wait until X and Y have been through all of them.
    if (m_Frames > 1 && m_RawBuf && m_FiltTTaps) {
        ApplyTKernel();
        restore();
    }
    // The sum is rebuilt last, from the filtered frames; one made earlier would show the old
    // pixels.
    if (m_SumBuf) {
        SumFrames(true);
        restore();
    }
    ClearExtremes();
    ResetPixelAccess();
}

// ---- pixel arithmetic

void CImage::CheckOther(CImage *other, const char *context)
{
    // Only width and height have to match; depth and pixel kind may differ, as pixels are read one
    // by one through each image's own accessors.
    if (!other || other->m_Width != m_Width || other->m_Height != m_Height)
        ThrowBrondiException(context, __LINE__, "Invalid Image Object", "");
    other->CheckRawBuf();
}

template <class Op>
void CImage::ImageOp(CImage *other, const char *context, Op op)
{
    CheckRawBuf();
    CheckOther(other, context);
    // The kind of this image decides how both are read: if it isn't float, the other's pixels come
    // through the integer accessor as well. The operation runs in double, so adding two large ints
    // can't overflow before TruncToInt.
    if (IsFloat()) {
        for (int i = 0; i < m_PixelCount; ++i)
            SetPixelValue(i, static_cast<float>(op(static_cast<double>(GetPixelValueF(i)),
                                                  static_cast<double>(other->GetPixelValueF(i)))));
    } else {
        for (int i = 0; i < m_PixelCount; ++i)
            SetPixelValue(i, TruncToInt(op(static_cast<double>(GetPixelValue(i)),
                                           static_cast<double>(other->GetPixelValue(i)))));
    }
    ClearExtremes();
    FreePackBuf();
}

void CImage::SetPix(CImage *other) { ImageOp(other, "CImage::SetPix", [](double, double b) { return b; }); }
void CImage::AddPix(CImage *other) { ImageOp(other, "CImage::AddPix", [](double a, double b) { return a + b; }); }
void CImage::SubPix(CImage *other) { ImageOp(other, "CImage::SubPix", [](double a, double b) { return a - b; }); }
void CImage::MaxPix(CImage *other)
{
    ImageOp(other, "CImage::MaxPix", [](double a, double b) { return b > a ? b : a; });
}
void CImage::MinPix(CImage *other)
{
    ImageOp(other, "CImage::MinPix", [](double a, double b) { return b < a ? b : a; });
}

template <class Op>
void CImage::ConstOp(Op op)
{
    CheckRawBuf();
    if (IsFloat()) {
        for (int i = 0; i < m_PixelCount; ++i)
            SetPixelValue(i, static_cast<float>(op(static_cast<double>(GetPixelValueF(i)))));
    } else {
        // Integer pixels are rounded here rather than truncated, so 5 times 0.5 gives 3 and not 2.
        for (int i = 0; i < m_PixelCount; ++i)
            SetPixelValue(i, static_cast<int>(RoundHalfAway(op(static_cast<double>(GetPixelValue(i))))));
    }
    ClearExtremes();
    FreePackBuf();
}

void CImage::AddConst(float c) { ConstOp([c](double v) { return v + c; }); }
void CImage::MulConst(float c) { ConstOp([c](double v) { return v * c; }); }
void CImage::DivConst(float c)
{
    if (c == 0.0f)
        ThrowBrondiException("CImage::DivConst", __LINE__, "Can't divide by zero", "Parameter check");
    // Division is done as a multiplication by the reciprocal, which is why zero is refused first.
    // For c = 4 an integer pixel of 10 becomes 2.5 and is stored as 3.
    const float r = 1.0f / c;
    ConstOp([r](double v) { return v * r; });
}
// Sets a lower bound: values under c are raised to c, larger ones stay.
void CImage::MaxConst(float c) { ConstOp([c](double v) { return v < c ? static_cast<double>(c) : v; }); }
void CImage::SetConst(float c) { ConstOp([c](double) { return static_cast<double>(c); }); }

// ---- histograms

void CImage::MakeHistogram(CHistogram *histogram, bool summed)
{
    CheckRawBuf();
    if (!histogram)
        return;
    // Three sources in order: the summed buffer if asked for, else all frames of m_RawBuf, else
    // the current buffer alone. Without a summed buffer nothing is added to the histogram.
    if (summed) {
        void *sums = GetSummedBuffer();
        if (!sums)
            return;
        histogram->AddToHist(sums, m_PixelCount, GetCurDepth(), IsUnsigned(), GetPixelType() == kPixF32);
    } else if (m_RawBuf) {
        histogram->AddToHist(m_RawBuf, m_Frames * m_PixelCount, m_Depth, IsUnsigned(), IsFloat());
    } else {
        histogram->AddToHist(m_CurBuf, m_PixelCount, GetCurDepth(), IsUnsigned(), GetPixelType() == kPixF32);
    }
}

void CImage::EqualizeHist(bool summed)
{
    CheckRawBuf();
    int m = 0, M = 0;
    GetMinMax(&m, &M);
    // A range of 5 or less isn't worth spreading and is left as it is. The sum is made in long
    // long because m + 5 could overflow an int.
    if (static_cast<long long>(m) + 5 >= M) {
        ClearExtremes();
        return;
    }
    void *keep = m_CurBuf;
    const int keepDepth = m_CurDepth;
    CHistogram histogram(m, M);
    MakeHistogram(&histogram, summed);
    // MakeHistogram may leave the summed buffer current, so the buffer found on entry is put back
    // before its pixels are rewritten.
    m_CurBuf = keep;
    m_CurDepth = keepDepth;
    ResetPixelAccess();
    // A value maps to its cumulative fraction of the range. With m = 10 and M = 110, a value that
    // half the pixels reach up to becomes 0.5 * 100 + 10 = 60.
    const long long span = static_cast<long long>(M) - m;
    auto mapped = [&](long long i) {
        return static_cast<int>(
            RoundHalfAway(static_cast<double>(histogram.GetCumFraction(static_cast<int>(i))) * span + m));
    };
    // A table per value while the range is modest; wide 32-bit ranges map each pixel directly.
    std::vector<int> table;
    if (span < (1LL << 22))
        for (long long i = m; i <= M; ++i)
            table.push_back(mapped(i));
    for (int p = 0; p < m_PixelCount; ++p) {
        // Table entry 0 stands for the value m, hence the subtraction; the clamp keeps stray
        // values inside the table. The span is at least 6 here, so an empty table can only mean
        // that pixels are mapped directly.
        const long long index = std::clamp<long long>(static_cast<long long>(GetPixelValue(p)) - m, 0, span);
        SetPixelValue(p, table.empty() ? mapped(index + m) : table[static_cast<size_t>(index)]);
    }
    ClearExtremes();
    FreePackBuf();
}
