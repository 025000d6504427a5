// First Fourier harmonic of one pixel's values over the cardiac cycle.
#pragma once

#include <complex>
#include <vector>

namespace wallthick {

struct Harmonic {
  double mean = 0;       // M
  double amplitude = 0;  // A
  double phase = 0;      // radians, 0 to 2 pi
};

// X_k = (1 / sqrt g) sum_j x_j e^{+2 pi i j k / g} for every k.  Radix-2
// fast transform when g is 4, 8, 16 or 32, the direct sum otherwise.
std::vector<std::complex<double>> cycle_transform(const std::vector<double> &x);
bool uses_fast_transform(int g);

// Mean, amplitude and phase of the first harmonic of x (x.size() >= 1).
Harmonic first_harmonic(const std::vector<double> &x);

}  // namespace wallthick
