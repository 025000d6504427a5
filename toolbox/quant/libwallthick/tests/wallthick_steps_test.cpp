/*
 * Checks the separate steps of the wall-thickening analysis by calling them directly on small
 * inputs with results worked out by hand or by an independent formula. The scalar rules are tested
 * at their limits, the transform against its plain definition, and the resampling on a map whose
 * untouched words must survive. No test depends on another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "first_harmonic.h"
#include "gated_frames.h"
#include "phase_classes.h"

namespace {

// Each limit belongs to the class below it: 400 gives 950 and 401 gives 1000.
TEST(ThickeningClass, Boundaries) {
  const struct {
    int t;
    int16_t cls;
  } cases[] = {{1200, 1000}, {401, 1000}, {400, 950}, {251, 950}, {250, 900}, {101, 900}, {100, 800},
               {1, 800},     {0, 650},    {-99, 650}, {-100, 250}, {-3000, 250}};
  for (auto c : cases) EXPECT_EQ(wallthick::thickening_class(c.t), c.cls) << c.t;
}

// Covers both sides of c and the wrap at 360: from c = 350, phase 120 is 130 degrees away and
// counts, while phase 80 is exactly 90 away and does not.
TEST(OutOfStep, StrictlyBetween90And270Away) {
  const struct {
    int phase, c;
    bool out;
  } cases[] = {{0, 0, false},   {90, 0, false},   {91, 0, true},    {269, 0, true},    {270, 0, false},
               {359, 0, false}, {0, 180, true},   {89, 180, true},  {90, 180, false},  {271, 180, true},
               {30, 300, false}, {209, 300, true}, {211, 300, false}, {120, 350, true}, {80, 350, false}};
  for (auto c : cases) EXPECT_EQ(wallthick::out_of_step(c.phase, c.c), c.out) << c.phase << " " << c.c;
}

// An independent transform: the plain definition with the positive exponent.
std::vector<std::complex<double>> definition(const std::vector<double> &x) {
  const int g = static_cast<int>(x.size());
  std::vector<std::complex<double>> X(g);
  for (int k = 0; k < g; ++k) {
    // The vector starts its elements at 0, so the sum needs no reset.
    for (int j = 0; j < g; ++j) X[k] += x[j] * std::polar(1.0, 2 * M_PI * j * k / g);
    X[k] /= std::sqrt(static_cast<double>(g));
  }
  return X;
}

TEST(CycleTransform, FastAndDirectAgreeWithTheDefinition) {
  // Sizes 4, 8, 16 and 32 take the fast transform and the others the direct sum, 2 included
  // although it is a power of two.
  for (int g : {1, 2, 3, 4, 6, 8, 12, 16, 24, 32}) {
    std::vector<double> x(g);
    for (int j = 0; j < g; ++j) x[j] = 500 + 37 * j - 3 * j * j + (j % 3) * 11;
    double total = 0;
    for (double v : x) total += v;
    const auto got = wallthick::cycle_transform(x);
    const auto want = definition(x);
    for (int k = 0; k < g; ++k) {
      // The direct sum's single-precision 2 pi leaves errors near 1e-7 of the total.
      EXPECT_NEAR(got[k].real(), want[k].real(), 1e-6 * total) << g << " " << k;
      EXPECT_NEAR(got[k].imag(), want[k].imag(), 1e-6 * total) << g << " " << k;
    }
  }
}

TEST(FirstHarmonic, MeanAmplitudePhase) {
  // One size for each transform: 6 uses the direct sum, 8 the fast one.
  for (int g : {6, 8}) {
    // Shift 0 also checks that a tiny negative imaginary part does not turn phase 0 into 2 pi.
    // Shift 1 with g = 8 gives 45 degrees.
    for (int shift : {0, 1}) {
      std::vector<double> x(g);
      for (int j = 0; j < g; ++j) x[j] = 100 + 20 * std::cos(2 * M_PI * (j - shift) / g);
      const auto h = wallthick::first_harmonic(x);
      EXPECT_NEAR(h.mean, 100, 1e-5);
      EXPECT_NEAR(h.amplitude, 20, 1e-5);
      EXPECT_NEAR(h.phase, 2 * M_PI * shift / g, 1e-5) << g;
    }
  }
  const auto flat = wallthick::first_harmonic(std::vector<double>(8, 300));
  // Exact comparison works because a harmonic below the noise level is set to 0.
  EXPECT_EQ(flat.amplitude, 0);
  EXPECT_EQ(flat.phase, 0);
}

TEST(ToWord, RoundsAndNeverConvertsNonNumbers) {
  // Halves round away from zero here, unlike in resample_rows, which rounds them up.
  EXPECT_EQ(wallthick::to_word(2.5), 3);
  EXPECT_EQ(wallthick::to_word(-2.5), -3);
  EXPECT_EQ(wallthick::to_word(70000), 70000 - 65536);
  EXPECT_EQ(wallthick::to_word(std::nan("")), 0);
  EXPECT_EQ(wallthick::to_word(std::numeric_limits<double>::infinity()), 0);
  EXPECT_EQ(wallthick::to_word(-std::numeric_limits<double>::infinity()), 0);
  // Beyond the integer range the value is held at the edge before it is cut to 16 bits.
  EXPECT_EQ(wallthick::to_word(1e300), wallthick::to_word(std::numeric_limits<int>::max() - 1.0));
}

TEST(ResampleRows, InterpolatesBetweenNeighbouringRows) {
  // The -1 fill marks words that resampling must leave alone.
  std::vector<int16_t> map(64 * 64, -1);
  const int16_t rows4[4] = {100, 200, -100, -300};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) map[r * 64 + c] = rows4[r];
  // Four rows to eight: step 0.5.
  std::vector<int16_t> up(map);
  wallthick::resample_rows(up.data(), 4, up.data(), 8, 3);
  // Positions run 0.5, 1, 1.5 up to 4: the first lies before row 1 and takes it whole, and 2.5
  // mixes 200 and -100 to 50.
  const int16_t want_up[8] = {100, 100, 150, 200, 50, -100, -200, -300};
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(up[r * 64], want_up[r]) << r;
    EXPECT_EQ(up[r * 64 + 2], want_up[r]) << r;
    EXPECT_EQ(up[r * 64 + 3], -1) << "column beyond n untouched";
  }
  // Eight rows to three: step 8/3.
  std::vector<int16_t> down(64 * 64, -1);
  // The source is the expected result above, rows 100, 100, 150, 200, 50, -100, -200, -300.
  for (int r = 0; r < 8; ++r) down[r * 64] = static_cast<int16_t>(want_up[r]);
  wallthick::resample_rows(down.data(), 8, down.data(), 3, 1);
  // p = 2.667: rows 1 and 2; p = 5.333: rows 4 and 5; p = 8: the last row.
  EXPECT_EQ(down[0], static_cast<int16_t>(std::floor(100 / 3.0 + 150 * 2 / 3.0 + 0.5)));
  // Two thirds of 50 and one third of -100 cancel, so the result is near 0.
  EXPECT_EQ(down[64], static_cast<int16_t>(std::floor(50 * 2 / 3.0 - 100 / 3.0 + 0.5)));
  EXPECT_EQ(down[128], -300);
  EXPECT_EQ(down[3 * 64], 200) << "rows beyond the new count untouched";
}

}  // namespace
