#include "Histogram.h"

#include <cmath>

CHistogram::CHistogram(int low, int high) : m_low(low)
{
    if (high < low)
        high = low;
    std::int64_t span = static_cast<std::int64_t>(high) - low;
    while ((span >> m_shift) + 1 >= kMaxBins)
        ++m_shift;
    m_bins.assign(static_cast<size_t>((span >> m_shift) + 1), 0);
}

void CHistogram::Add(int value, std::int64_t count)
{
    std::int64_t bin = (static_cast<std::int64_t>(value) - m_low) >> m_shift;
    if (bin < 0)
        bin = 0;
    if (bin >= static_cast<std::int64_t>(m_bins.size()))
        bin = static_cast<std::int64_t>(m_bins.size()) - 1;
    m_bins[static_cast<size_t>(bin)] += count;
    m_total += count;
}

float CHistogram::GetCumFraction(int value) const
{
    if (m_total == 0)
        return 0.0f;
    std::int64_t bin = (static_cast<std::int64_t>(value) - m_low) >> m_shift;
    if (bin >= static_cast<std::int64_t>(m_bins.size()) - 1)
        return 1.0f;
    std::int64_t below = 0;
    for (std::int64_t i = 0; i < bin; ++i)
        below += m_bins[static_cast<size_t>(i)];
    return static_cast<float>(static_cast<double>(below) / static_cast<double>(m_total));
}

int CHistogram::GetPercentile(float percent) const
{
    double target = static_cast<double>(m_total) * percent / 100.0;
    double running = 0;
    size_t n = 0;
    while (n < m_bins.size() && running < target)
        running += static_cast<double>(m_bins[n++]);
    return static_cast<int>(std::lround(m_low + static_cast<double>(GetBinWidth()) * static_cast<double>(n)));
}

void CHistogram::PrintHist(std::FILE *file) const
{
    if (!file)
        return;
    for (size_t i = 0; i < m_bins.size(); ++i)
        std::fprintf(file, "%ld\t%ld\n", static_cast<long>(m_low + static_cast<std::int64_t>(i) * GetBinWidth()),
                     static_cast<long>(m_bins[i]));
    std::fclose(file);
}
