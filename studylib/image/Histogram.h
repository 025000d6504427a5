// Integer histogram of the values low..high; each bin covers 2^shift values,
// the shift raised until fewer than 16384 bins remain.
#pragma once

#include <cstdint>
#include <cstdio>

#include "afx.h"

class CHistogram : public CObject {
public:
    static constexpr int kMaxBins = 16384;

    CHistogram(int low, int high);
    ~CHistogram() override;
    CHistogram(const CHistogram &) = delete;
    CHistogram &operator=(const CHistogram &) = delete;

    // --- virtual operations, in the order of the class's table ---
    // Counts count values of data read by depth (8; 16 unsigned or signed by
    // the flag; 24 as r + g + b; 32 reals or signed integers).
    virtual void AddToHist(const void *data, int count, int depth, bool isUnsigned, bool isReal);
    // "%ld\t%ld\n" (bin's first value, count) per bin; closes the stream.
    virtual void PrintHist(std::FILE *stream);
    // Fraction of the values in the bins below the value's bin; 1 at or past
    // the last bin; 0 when nothing was counted.
    virtual float GetCumFraction(int value);
    // low + 2^shift x the bins summed until the running sum reaches
    // total x percent / 100 (rounded).
    virtual int GetPercentile(float percent);

    int GetLow() const { return m_Low; }
    int GetNumBins() const { return m_NumBins; }
    int GetShift() const { return m_Shift; }
    int GetBinWidth() const { return 1 << m_Shift; }
    int GetTotal() const { return m_Total; }
    int GetBin(int n) const { return n >= 0 && n < m_NumBins ? m_Bins[n] : 0; }

    // --- members, in declaration order ---
    std::int32_t *m_Bins;
    int m_Low;
    int m_NumBins;
    int m_Shift;
    int m_Total;
    // Set by the study: the histogram covers the summed frames.
    bool m_bAllFrames;
};
