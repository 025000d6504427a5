// Two-channel filter banks of the wavelet codec and the catalogue of the 16
// banks, built when the library loads and only read afterwards. A bank is
// given by its analysis low-pass h and synthesis low-pass hs; the high-passes
// follow: g(m) = (-1)^m hs(1-m), gs(m) = (-1)^m h(1-m).
#pragma once

#include <vector>

struct WaveletFilter {
    int first = 0;  // position of the first tap (tap k stands at first + k)
    std::vector<double> taps;

    int Size() const { return static_cast<int>(taps.size()); }
    int Last() const { return first + Size() - 1; }
    double At(int position) const
    {
        int k = position - first;
        return k >= 0 && k < Size() ? taps[static_cast<std::size_t>(k)] : 0.0;
    }
    // (-1)^m f(1-m), with first position 2 - first - size.
    WaveletFilter Modulated() const;
};

class WaveletFilterBank {
public:
    static constexpr int kCount = 16;

    // A biorthogonal bank; an orthogonal one when hs has no taps (hs = h).
    WaveletFilterBank(bool symmetric, WaveletFilter analysisLow, WaveletFilter synthesisLow);

    // Bank 1 to 16 of the catalogue.
    static const WaveletFilterBank &Get(int number);

    bool symmetric;
    WaveletFilter analysisLow;
    WaveletFilter analysisHigh;
    WaveletFilter synthesisLow;
    WaveletFilter synthesisHigh;

    // The larger of the two analysis filters' tap counts.
    int Padding() const;
    // One-dimensional synthesis of signal[0..n): the first (n+1)/2 values are
    // the low part, the rest the high part; the result replaces the signal.
    // `work` is scratch space the caller keeps between calls.
    void Synthesize(double *signal, int n, std::vector<double> &work) const;
};
