// Integer histogram of the values low..high in bins of width 2^shift, the
// shift raised until fewer than 16384 bins remain.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class CHistogram {
public:
    static constexpr int kMaxBins = 16384;

    CHistogram(int low, int high);
    virtual ~CHistogram() = default;

    void Add(int value, std::int64_t count = 1);
    // Fraction of the counted pixels in the bins below the value's bin; 1 at
    // or past the last bin; 0 when nothing was counted.
    float GetCumFraction(int value) const;
    // low + bin width x the number of bins summed until the running count
    // reaches total x percent / 100, rounded.
    int GetPercentile(float percent) const;
    // "%ld\t%ld\n" (value, count) per bin; closes the file.
    void PrintHist(std::FILE *file) const;

    int GetLow() const { return m_low; }
    int GetBinWidth() const { return 1 << m_shift; }
    int GetNumBins() const { return static_cast<int>(m_bins.size()); }
    std::int64_t GetTotal() const { return m_total; }
    // The setting the study built it for (all frames or the current frame).
    bool m_bAllFrames = false;

private:
    int m_low;
    int m_shift = 0;
    std::vector<std::int64_t> m_bins;
    std::int64_t m_total = 0;
};
