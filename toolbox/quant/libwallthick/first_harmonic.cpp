#include "first_harmonic.h"

#include <cmath>
#include <utility>

namespace wallthick {
namespace {

using Complex = std::complex<double>;

// 2 pi as the single-precision value the direct sum has always used.
constexpr double kTwoPiSingle = 6.2831854820251465;
constexpr double kTwoPi = 6.283185308;

std::vector<Complex> direct_sum(const std::vector<double> &x) {
  const int g = static_cast<int>(x.size());
  std::vector<Complex> X(g);
  for (int k = 0; k < g; ++k) {
    Complex sum;
    for (int j = 0; j < g; ++j) sum += x[j] * std::polar(1.0, kTwoPiSingle * j * k / g);
    X[k] = sum;
  }
  return X;
}

// Iterative radix-2 transform with the positive exponent.
std::vector<Complex> fast_transform(const std::vector<double> &x) {
  const int g = static_cast<int>(x.size());
  std::vector<Complex> X(x.begin(), x.end());
  for (int i = 1, j = 0; i < g; ++i) {
    int bit = g >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(X[i], X[j]);
  }
  for (int len = 2; len <= g; len <<= 1) {
    const Complex w = std::polar(1.0, 2 * M_PI / len);
    for (int start = 0; start < g; start += len) {
      Complex wk = 1;
      for (int k = 0; k < len / 2; ++k) {
        const Complex a = X[start + k], b = X[start + k + len / 2] * wk;
        X[start + k] = a + b;
        X[start + k + len / 2] = a - b;
        wk *= w;
      }
    }
  }
  return X;
}

}  // namespace

bool uses_fast_transform(int g) { return g == 4 || g == 8 || g == 16 || g == 32; }

std::vector<Complex> cycle_transform(const std::vector<double> &x) {
  auto X = uses_fast_transform(static_cast<int>(x.size())) ? fast_transform(x) : direct_sum(x);
  const double scale = 1 / std::sqrt(static_cast<double>(x.size()));
  for (auto &v : X) v *= scale;
  return X;
}

Harmonic first_harmonic(const std::vector<double> &x) {
  const auto X = cycle_transform(x);
  const double root = std::sqrt(static_cast<double>(x.size()));
  Complex x1 = X.size() > 1 ? X[1] : X[0];
  // Parts of the harmonic at the level of the transform's rounding noise are
  // 0: a still pixel has no phase, and a phase of 0 must not come out as 2 pi.
  const double noise = 1e-6 * (std::abs(X[0]) + std::abs(x1));
  if (std::abs(x1) < noise) x1 = 0;
  if (std::abs(x1.imag()) < noise) x1.imag(0);
  Harmonic h;
  h.mean = X[0].real() / root;
  h.amplitude = std::abs(x1) * 2 / root;
  h.phase = std::atan2(x1.imag(), x1.real());
  if (h.phase < 0) h.phase += kTwoPi;
  return h;
}

}  // namespace wallthick
