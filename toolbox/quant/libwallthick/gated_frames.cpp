/*
 * Prepares a gated series, one block of 16-bit maps, so that a pixel can be followed from frame to
 * frame; each step changes the series in place. The routine in thickening.cpp rescales the last
 * frame first, while that frame still has its own rows, then matches and smooths frame by frame,
 * and smooths in time last. The steps rely on the limits read_geometry has checked before them.
 * Both smoothing filters read from a copy, so no smoothed value feeds into its neighbours.
 */
#include "gated_frames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace wallthick {

using quant::kMapSide;

int16_t to_word(double value) {
  if (!std::isfinite(value)) return 0;
  constexpr double kLimit = std::numeric_limits<int>::max() - 1.0;
  value = std::clamp(value, -kLimit, kLimit);
  // The cast keeps the low 16 bits, so 70000 comes out as 4464 and is not held at 32767.
  return static_cast<int16_t>(quant::round_nearest(value));
}

void resample_rows(const int16_t *src, int from, int16_t *dst, int to, int n) {
  // The rows are built here first, because callers pass the same rows as src and dst and a direct
  // write could destroy rows still to be read.
  std::vector<int16_t> out(static_cast<size_t>(to) * n);
  const float step = static_cast<float>(from) / static_cast<float>(to);
  for (int i = 1; i <= to; ++i) {
    // Positions count rows from 1. From 4 rows to 8 the step is 0.5, and i = 3 gives p = 1.5, half
    // of row 0 and half of row 1.
    const float p = i * step;
    const int g = static_cast<int>(p);
    const float f = p - static_cast<float>(g);
    for (int c = 0; c < n; ++c) {
      float v;
      if (g < 1)
        v = src[c];
      else if (g > from - 1)
        v = src[(from - 1) * kMapSide + c];
      else
        v = (1 - f) * src[(g - 1) * kMapSide + c] + f * src[g * kMapSide + c];
      // Half up also for negative values (the thickening map is signed).
      out[(i - 1) * n + c] = static_cast<int16_t>(std::floor(v + 0.5f));
    }
  }
  for (int r = 0; r < to; ++r) std::copy_n(&out[r * n], n, dst + r * kMapSide);
}

namespace {

long sum_rows(const int16_t *frame, int rows, int n) {
  long sum = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < n; ++c) sum += frame[r * kMapSide + c];
  return sum;
}

}  // namespace

void rescale_last_frame(int16_t *series, const Geometry &geo) {
  int16_t *last = frame_at(series, geo.frames - 1);
  const int last_rows = frame_rows(last);
  const long s0 = sum_rows(series, geo.rows, geo.samples);
  const long sl = sum_rows(last, last_rows, geo.samples);
  if (sl == 0) return;
  const float factor = static_cast<float>(s0) / static_cast<float>(sl);
  for (int r = 0; r < last_rows; ++r)
    for (int c = 0; c < geo.samples; ++c) {
      int16_t &v = last[r * kMapSide + c];
      v = to_word(static_cast<float>(v * factor));
    }
}

void match_frame_rows(int16_t *frame, const Geometry &geo) {
  const int rows = frame_rows(frame);
  if (rows == geo.rows) return;
  const int apical = frame_apical(frame);
  int16_t *first_slice = frame + apical * kMapSide;
  // Header words 2 and 3 keep the frame's own counts, which frame_maps needs later to return the
  // rows.
  resample_rows(first_slice, rows - apical, first_slice, geo.slice_rows(), geo.samples);
  // Largest value of the R rows from the first slice row, kept within study 1's half.
  const int end = std::min(apical + geo.rows, quant::kStudy1MaxRows);
  int16_t largest = std::numeric_limits<int16_t>::min();
  for (int r = apical; r < end; ++r)
    for (int c = 0; c < geo.samples; ++c) largest = std::max(largest, frame[r * kMapSide + c]);
  quant::header_word(frame, 16) = largest;
}

void smooth_frame(int16_t *frame, const Geometry &geo) {
  const int R = geo.rows, n = geo.samples;
  const std::vector<int16_t> copy(frame, frame + R * kMapSide);
  static constexpr int kWeight[3] = {1, 2, 1};
  for (int r = 0; r < R; ++r)
    for (int c = 0; c < n; ++c) {
      long sum = 0;
      for (int dr = -1; dr <= 1; ++dr) {
        const int rr = std::clamp(r + dr, 0, R - 1);
        for (int dc = -1; dc <= 1; ++dc) {
          // Adding n keeps the index from going negative: with n = 40, column -1 becomes 39.
          const int cc = (c + dc + n) % n;
          sum += kWeight[dr + 1] * kWeight[dc + 1] * copy[rr * kMapSide + cc];
        }
      }
      frame[r * kMapSide + c] = to_word(sum / 16.0);
    }
}

void smooth_in_time(int16_t *series, const Geometry &geo) {
  const int g = geo.frames;
  const std::vector<int16_t> copy(series, series + static_cast<long>(g) * quant::kMapWords);
  for (int i = 0; i < g; ++i) {
    // With a single frame, prev, cur and next are the same map and the pixels keep their values.
    const int16_t *prev = &copy[static_cast<long>((i + g - 1) % g) * quant::kMapWords];
    const int16_t *cur = &copy[static_cast<long>(i) * quant::kMapWords];
    const int16_t *next = &copy[static_cast<long>((i + 1) % g) * quant::kMapWords];
    int16_t *out = frame_at(series, i);
    for (int r = 0; r < geo.rows; ++r)
      for (int c = 0; c < geo.samples; ++c) {
        const int w = r * kMapSide + c;
        out[w] = to_word((prev[w] + 2 * cur[w] + next[w]) / 4.0);
      }
  }
}

}  // namespace wallthick
