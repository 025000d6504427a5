#include "WaveletFilterBank.h"

#include <array>
#include <cmath>
#include <stdexcept>

WaveletFilter WaveletFilter::Modulated() const
{
    WaveletFilter out;
    out.first = 2 - first - Size();
    out.taps.resize(taps.size());
    for (int m = out.first; m <= out.Last(); ++m)
        out.taps[static_cast<std::size_t>(m - out.first)] = ((m & 1) ? -1.0 : 1.0) * At(1 - m);
    return out;
}

WaveletFilterBank::WaveletFilterBank(bool isSymmetric, WaveletFilter h, WaveletFilter hs)
    : symmetric(isSymmetric), analysisLow(std::move(h)), synthesisLow(std::move(hs))
{
    if (synthesisLow.taps.empty())
        synthesisLow = analysisLow;  // orthogonal
    analysisHigh = synthesisLow.Modulated();
    synthesisHigh = analysisLow.Modulated();
}

int WaveletFilterBank::Padding() const
{
    return std::max(analysisLow.Size(), analysisHigh.Size());
}

namespace {
// One part (low or high) of a signal, extended beyond both of its ends.
class ExtendedPart {
public:
    ExtendedPart(const double *x, int n, bool symmetric, bool leftWhole, bool rightWhole, int sign,
                 std::vector<double> &period)
        : m_period(period)
    {
        period.clear();
        if (n <= 0)
            return;
        if (!symmetric) {
            period.assign(x, x + n);
            m_length = n;
            return;
        }
        // A whole-sample end with sign - reflects about a 0 put just outside the part.
        if (leftWhole && sign < 0)
            period.push_back(0.0), m_shift = 1;
        period.insert(period.end(), x, x + n);
        if (rightWhole && sign < 0)
            period.push_back(0.0);
        const int m = static_cast<int>(period.size());
        const int length = 2 * m - (leftWhole ? 1 : 0) - (rightWhole ? 1 : 0);
        if (length <= 0) {
            // One sample between two whole-sample ends: a constant.
            m_length = 1;
            return;
        }
        for (int k = 1; m - 1 + k < length; ++k)
            period.push_back(sign * (rightWhole ? period[static_cast<std::size_t>(m - 1 - k)]
                                                : period[static_cast<std::size_t>(m - k)]));
        m_length = length;
    }

    bool Empty() const { return m_length == 0; }
    double operator()(int j) const
    {
        if (m_length == 0)
            return 0.0;
        int k = (j + m_shift) % m_length;
        if (k < 0)
            k += m_length;
        return m_period[static_cast<std::size_t>(k)];
    }

private:
    const std::vector<double> &m_period;
    int m_length = 0;
    int m_shift = 0;
};

int FloorHalf(int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }

// y(t) += sum over j of f(t - 2j) x(j), for t in [0, n), j ascending. The
// part is first laid out over every index the filter reaches.
void AddFiltered(const WaveletFilter &f, const ExtendedPart &x, int n, double *y, std::vector<double> &laid)
{
    if (x.Empty() || f.taps.empty())
        return;
    const int jLow = -FloorHalf(f.Last());  // ceil(-last / 2)
    const int jHigh = FloorHalf(n - 1 - f.first);
    laid.resize(static_cast<std::size_t>(jHigh - jLow + 1));
    for (int j = jLow; j <= jHigh; ++j)
        laid[static_cast<std::size_t>(j - jLow)] = x(j);
    const double *taps = f.taps.data();
    const int first = f.first;
    const int last = f.Last();
    for (int t = 0; t < n; ++t) {
        // Taps at positions m = t - 2j, from the highest of t's parity down.
        int m = last - ((last - t) & 1);
        double sum = 0.0;
        for (; m >= first; m -= 2)
            sum += taps[m - first] * laid[static_cast<std::size_t>((t - m) / 2 - jLow)];
        y[t] += sum;
    }
}
}  // namespace

void WaveletFilterBank::Synthesize(double *signal, int n, std::vector<double> &work) const
{
    if (n < 1)
        return;
    const int lowLength = (n + 1) / 2;
    const int highLength = n / 2;
    const bool oddLow = analysisLow.Size() % 2 == 1;
    const bool oddN = n % 2 == 1;
    work.assign(signal, signal + n);
    std::vector<double> lowPeriod, highPeriod;
    ExtendedPart low(work.data(), lowLength, symmetric, oddLow, oddN, 1, lowPeriod);
    ExtendedPart high(work.data() + lowLength, highLength, symmetric, false, oddLow ? !oddN : oddN, oddLow ? 1 : -1,
                      highPeriod);
    for (int t = 0; t < n; ++t)
        signal[t] = 0.0;
    std::vector<double> laid;
    AddFiltered(synthesisLow, low, n, signal, laid);
    AddFiltered(synthesisHigh, high, n, signal, laid);
}

namespace {
WaveletFilter Filter(int first, std::vector<double> taps)
{
    return WaveletFilter{first, std::move(taps)};
}

WaveletFilter Scaled(int first, std::vector<double> taps, double scale)
{
    for (double &t : taps)
        t *= scale;
    return Filter(first, std::move(taps));
}

// f + c x (sum of d shifted by 2 x shift for each shift, times its sign):
// a lifting step, which keeps a bank's perfect reconstruction when d is the
// other side's modulated low-pass.
WaveletFilter Lifted(const WaveletFilter &f, const WaveletFilter &d, double c,
                     std::initializer_list<std::pair<int, int>> shifts)
{
    int first = f.first;
    int last = f.Last();
    for (auto [shift, sign] : shifts) {
        first = std::min(first, d.first + 2 * shift);
        last = std::max(last, d.Last() + 2 * shift);
    }
    WaveletFilter out{first, std::vector<double>(static_cast<std::size_t>(last - first + 1), 0.0)};
    for (int m = first; m <= last; ++m) {
        double v = f.At(m);
        for (auto [shift, sign] : shifts)
            v += c * sign * d.At(m - 2 * shift);
        out.taps[static_cast<std::size_t>(m - first)] = v;
    }
    return out;
}

WaveletFilter Padded(const WaveletFilter &f, int first, int size)
{
    WaveletFilter out{first, std::vector<double>(static_cast<std::size_t>(size), 0.0)};
    for (int m = f.first; m <= f.Last(); ++m)
        out.taps[static_cast<std::size_t>(m - first)] = f.At(m);
    return out;
}

std::vector<WaveletFilterBank> BuildCatalogue()
{
    const double r2 = std::sqrt(2.0);
    const double r3 = std::sqrt(3.0);
    const WaveletFilter none;
    // Daubechies orthogonal low-passes of 4, 6 and 8 taps.
    const WaveletFilter d4 = Scaled(0, {1 + r3, 3 + r3, 3 - r3, 1 - r3}, 1.0 / (4 * r2));
    const WaveletFilter d6 = Filter(0, {0.33267055295008263, 0.8068915093110925, 0.45987750211849154,
                                        -0.13501102001025458, -0.08544127388202666, 0.03522629188570953});
    const WaveletFilter d8 = Filter(0, {0.23037781330889648, 0.7148465705529156, 0.6308807679298589,
                                        -0.027983769416859854, -0.18703481171909309, 0.030841381835560764,
                                        0.0328830116668852, -0.010597401785069032});
    const WaveletFilter cdf97 =
        Filter(-4, {0.03782845550699535, -0.02384946501937986, -0.1106244044184226, 0.3774028556126536,
                    0.8526986790094022, 0.3774028556126537, -0.1106244044184226, -0.02384946501937986,
                    0.03782845550699535});
    const WaveletFilter cdf97s = Filter(-3, {-0.06453888262893856, -0.04068941760955867, 0.4180922732222124,
                                             0.7884856164056651, 0.4180922732222124, -0.04068941760955867,
                                             -0.06453888262893856});
    const WaveletFilter legall = Scaled(-2, {-1, 2, 6, 2, -1}, r2 / 8);
    const WaveletFilter legalls = Scaled(-1, {1, 2, 1}, r2 / 4);
    const WaveletFilter h26 = Scaled(0, {1, 1}, 1 / r2);
    const WaveletFilter h26s = Scaled(-2, {-1, 1, 8, 8, 1, -1}, r2 / 16);
    const WaveletFilter h93 = Scaled(-4, {3, -6, -16, 38, 90, 38, -16, -6, 3}, r2 / 128);

    // The banks no path of the system uses are lifted from the 2/6 and 5/3
    // banks (or padded with zero taps), so that each is a symmetric
    // perfect-reconstruction pair of the listed lengths and positions whose
    // low-passes keep their sums and their zero at the highest frequency.
    const WaveletFilter h10 = Lifted(h26, h26s.Modulated(), 1.0 / 16, {{1, 1}, {-1, -1}});   // 10 taps at -4
    const WaveletFilter h18s = Lifted(h26s, h10.Modulated(), 1.0 / 32, {{2, 1}, {-2, -1}});  // 18 taps at -8
    const WaveletFilter h10s = Lifted(h26, h26s.Modulated(), -1.0 / 16, {{1, 1}, {-1, -1}}); // 10 at -4 (dual of 6/2)
    const WaveletFilter h11s =
        Lifted(legalls, legall.Modulated(), 1.0 / 32, {{0, 1}, {-1, 1}, {1, -1}, {-2, -1}});      // 11 at -5
    const WaveletFilter h9 =
        Lifted(legall, legalls.Modulated(), -1.0 / 32, {{0, 1}, {-1, 1}, {1, -1}, {-2, -1}});     // 9 at -4

    std::vector<WaveletFilterBank> banks;
    banks.reserve(WaveletFilterBank::kCount);
    banks.emplace_back(false, Scaled(0, {1, 1}, 1 / r2), none);   // 1 Haar
    banks.emplace_back(false, d4, none);                          // 2
    banks.emplace_back(false, d6, none);                          // 3
    banks.emplace_back(false, d8, none);                          // 4
    banks.emplace_back(true, cdf97, cdf97s);                      // 5 CDF 9/7
    banks.emplace_back(true, h10, h18s);                          // 6
    banks.emplace_back(true, cdf97, none);                        // 7
    banks.emplace_back(true, cdf97, cdf97s);                      // 8
    banks.emplace_back(true, h10, Padded(h26s, -4, 10));          // 9
    banks.emplace_back(true, cdf97, cdf97s);                      // 10
    banks.emplace_back(true, Padded(legall, -6, 13), h11s);        // 11
    banks.emplace_back(true, h26s, h10s);                         // 12
    banks.emplace_back(true, legall, legalls);                    // 13 LeGall 5/3
    banks.emplace_back(true, h26, h26s);                          // 14
    banks.emplace_back(true, h93, legalls);                       // 15
    banks.emplace_back(true, h9, Padded(legalls, -3, 7));          // 16
    return banks;
}

// Built when the library loads; read-only afterwards.
const std::vector<WaveletFilterBank> g_catalogue = BuildCatalogue();
}  // namespace

const WaveletFilterBank &WaveletFilterBank::Get(int number)
{
    if (number < 1 || number > kCount)
        throw std::out_of_range("WaveletFilterBank: no such bank");
    return g_catalogue[static_cast<std::size_t>(number - 1)];
}
