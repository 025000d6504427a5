/*
 * Counts pixel values into bins whose width is a power of two, so that a value finds its bin by a
 * subtraction and a shift. The constructor fixes the range and the shift, AddToHist may then be
 * called repeatedly to accumulate, and the cumulative fraction and percentile are computed from
 * the bins and the running total on request.
 */
#include "Histogram.h"

#include <cstdlib>
#include <cstring>

#include "BrondiException.h"
#include "ImageBuffers.h"

CHistogram::CHistogram(int low, int high) : m_Bins(nullptr), m_Low(low), m_NumBins(0), m_Shift(0), m_Total(0),
                                            m_bAllFrames(false)
{
    long long count = static_cast<long long>(high) - low + 1;
    // An inverted range still gets one bin.
    if (count < 1)
        count = 1;
    // The range 0 to 65535 has 65536 values; three halvings give 8192 bins with a shift of 3, as
    // 16384 itself is still too many.
    while (count >= kMaxBins) {
        count /= 2;
        ++m_Shift;
    }
    m_NumBins = static_cast<int>(count);
    m_Bins = reinterpret_cast<std::int32_t *>(AllocPixels(sizeof(std::int32_t) * static_cast<size_t>(m_NumBins)));
}

CHistogram::~CHistogram() { std::free(m_Bins); }

void CHistogram::AddToHist(const void *data, int count, int depth, bool isUnsigned, bool isReal)
{
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32)
        ThrowBrondiException("CHistogram::AddToHist", __LINE__, "We don't handle this pixel depth", "Sanity check");
    if (!data || count <= 0)
        return;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    for (int i = 0; i < count; ++i) {
        long long v = 0;
        switch (depth) {
        case 8: v = bytes[i]; break;
        case 16: v = isUnsigned ? LoadSample<std::uint16_t>(data, i) : LoadSample<std::int16_t>(data, i); break;
        case 24: v = bytes[3 * i] + bytes[3 * i + 1] + bytes[3 * i + 2]; break;
        default: v = isReal ? static_cast<long long>(TruncToInt(LoadSample<float>(data, i))) : LoadSample<std::int32_t>(data, i); break;
        }
        // Values below m_Low give a negative n, and the test drops them along with those past the
        // last bin.
        const long long n = (v - m_Low) >> m_Shift;
        if (n >= 0 && n < m_NumBins)
            ++m_Bins[n];
    }
    // Values that fell outside the bins are counted here too, so the bins may add up to less than
    // m_Total.
    m_Total += count;
}

void CHistogram::PrintHist(std::FILE *stream)
{
    if (!stream)
        return;
    for (int n = 0; n < m_NumBins; ++n)
        std::fprintf(stream, "%ld\t%ld\n", static_cast<long>(m_Low + (static_cast<long>(n) << m_Shift)),
                     static_cast<long>(m_Bins[n]));
    std::fclose(stream);
}

float CHistogram::GetCumFraction(int value)
{
    const long long n = (static_cast<long long>(value) - m_Low) >> m_Shift;
    // This comes before the test for an empty histogram, so a value in the last bin gives 1 even
    // then.
    if (n >= m_NumBins - 1)
        return 1.0f;
    if (m_Total <= 0)
        return 0.0f;
    long long sum = 0;
    for (long long b = 0; b < n; ++b)
        sum += m_Bins[b];
    return static_cast<float>(static_cast<double>(sum) / m_Total);
}

int CHistogram::GetPercentile(float percent)
{
    const long long target = static_cast<long long>(static_cast<double>(m_Total) * percent * 0.01 + 0.5);
    long long sum = 0;
    int added = 0;
    // The bound on added is needed because the bins may never reach the target when some values
    // lay outside the range. With 200 values and 50 percent the target is 100, and the result is
    // the start of the bin after the one that reaches it.
    while (added < m_NumBins && sum < target)
        sum += m_Bins[added++];
    return static_cast<int>(m_Low + (static_cast<long long>(added) << m_Shift));
}
