/*
 * Finds the pixels that move against the main part of the map and grades every used pixel.
 * classify takes the dominant phase once, then flips the sign of thick in place where out_of_step
 * holds and grades the signed value. It must run once per map, since a second pass would flip the
 * signs back.
 */
#include "phase_classes.h"

#include <algorithm>
#include <array>
#include <limits>

namespace wallthick {

using quant::kMapSide;

int dominant_phase(const int16_t *frame0, const int16_t *phase, const Geometry &geo) {
  int largest = std::numeric_limits<int>::min();
  for (int r = 0; r < geo.rows; ++r)
    for (int c = 0; c < geo.samples; ++c) largest = std::max<int>(largest, frame0[r * kMapSide + c]);
  std::array<int, 36> bins{};
  for (int r = 0; r < geo.rows; ++r)
    for (int c = 0; c < geo.samples; ++c) {
      const int w = r * kMapSide + c;
      if (2 * frame0[w] <= largest) continue;
      if (phase[w] < 0 || phase[w] > 359) continue;
      ++bins[phase[w] / 10];
    }
  // When no pixel counts, all bins are 0 and the result is 0.
  return 10 * static_cast<int>(std::max_element(bins.begin(), bins.end()) - bins.begin());
}

bool out_of_step(int phase, int c) {
  // Two ranges cover the wrap at 360: for c = 350, phase 120 lies between 80 and 260.
  return (phase > c - 270 && phase < c - 90) || (phase > c + 90 && phase < c + 270);
}

int16_t thickening_class(int t) {
  if (t > 400) return 1000;
  if (t > 250) return 950;
  if (t > 100) return 900;
  if (t > 0) return 800;
  if (t > -100) return 650;
  return 250;
}

void classify(const int16_t *frame0, const int16_t *phase, int16_t *thick, int16_t *classes, const Geometry &geo) {
  quant::copy_header_row(thick, classes);
  const int c = dominant_phase(frame0, phase, geo);
  int16_t largest = 0;
  for (int r = 0; r < geo.rows; ++r)
    for (int col = 0; col < geo.samples; ++col) {
      const int w = r * kMapSide + col;
      if (out_of_step(phase[w], c)) thick[w] = static_cast<int16_t>(-thick[w]);
      classes[w] = thickening_class(thick[w]);
      largest = std::max(largest, classes[w]);
    }
  quant::header_word(classes, 16) = largest;
}

}  // namespace wallthick
