/*
 * Brings study 2 of a polar map onto the rows of study 1, scales both halves by a reference pixel,
 * and forms their difference or a decay-weighted subtraction. check_map_pair has to succeed first,
 * since the other functions rely on the header's counts without testing their ranges. After
 * match_rows the remaining steps use study 1's counts for both halves. The factors travel through
 * header words 15 and 33, from find_reference_max to scale_halves.
 */
#include "map_normalise.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace mirelo {
namespace {

using quant::header_word;
using quant::kMapSide;

int rows(const int16_t *map, int study) { return geometry_word(map, study, 2); }
int apical(const int16_t *map, int study) { return geometry_word(map, study, 3); }
int samples(const int16_t *map, int study) { return geometry_word(map, study, 4); }

int16_t *half(int16_t *map, int study) { return map + (study == 1 ? 0 : quant::kStudy2Origin); }
const int16_t *half(const int16_t *map, int study) { return map + (study == 1 ? 0 : quant::kStudy2Origin); }

// Mirrors an index into 0..count-1 without repeating the edge (-1 -> 1,
// count -> count - 2); small counts fold repeatedly instead of leaving the range.
int mirror(int i, int count) {
  // With one row the fold below would swing between 1 and -1 for ever.
  if (count == 1) return 0;
  while (i < 0 || i >= count) i = i < 0 ? -i : 2 * (count - 1) - i;
  return i;
}

// The addition is needed because % keeps the sign: -2 with count 40 gives -2, then 38.
int wrap(int i, int count) { return ((i % count) + count) % count; }

}  // namespace

std::string check_map_pair(const int16_t *map) {
  const int r1 = rows(map, 1), r2 = rows(map, 2), a1 = apical(map, 1), a2 = apical(map, 2);
  const int n1 = samples(map, 1), n2 = samples(map, 2);
  if (r1 < 1 || r1 > quant::kStudy1MaxRows) return "study 1 row count must be 1 to 32";
  if (r2 < 1 || r2 > quant::kStudy2MaxRows) return "study 2 row count must be 1 to 31";
  if (n1 < 1 || n1 > kMapSide || n2 < 1 || n2 > kMapSide) return "samples per row must be 1 to 64";
  if (n1 != n2) return "the studies differ in samples per row";
  if (a1 < 0 || a1 > r1 || a2 < 0 || a2 > r2) return "apical ring count outside the row count";
  if (r1 != r2) {
    // Study 2 is resampled to study 1's rows: both need slice rows, the
    // apical rings must correspond, and the result must fit study 2's half.
    if (r1 == a1 || r2 == a2) return "a study without slice rows cannot be resampled";
    if (a1 != a2) return "the studies differ in apical ring count";
    if (r1 > quant::kStudy2MaxRows) return "study 1 has more rows than study 2's half holds";
  }
  return {};
}

// Stretches or shrinks study 2's slice rows to the number study 1 has, then rescales the study so
// its total stays about the same. False means a scaled value would not fit an int; only work has
// been written by then.
bool match_rows(int16_t *map, int16_t *work) {
  const int r1 = rows(map, 1), r2 = rows(map, 2);
  if (r1 == r2) return true;
  const int a2 = apical(map, 2), n2 = samples(map, 2), n1 = samples(map, 1);
  int16_t *s2 = half(map, 2);

  int64_t total = 0, apical_total = 0;
  for (int r = 0; r < r2; ++r)
    for (int c = 0; c < n2; ++c) {
      total += s2[r * kMapSide + c];
      if (r < a2) apical_total += s2[r * kMapSide + c];
    }

  const int m2 = r2 - a2, m1 = r1 - apical(map, 1);
  const float step = static_cast<float>(m2) / static_cast<float>(m1);
  const int16_t *slice_rows = s2 + a2 * kMapSide;
  for (int i = 1; i <= m1; ++i) {
    // With 4 rows stretched to 8, step is 0.5: output 1 has p = 0.5 and copies the first row,
    // output 3 has p = 1.5 and averages the first two, output 8 copies the last.
    const float p = i * step;
    const int g = static_cast<int>(p);
    int16_t *out = work + (i - 1) * kMapSide;
    for (int c = 0; c < n1; ++c) {
      double v;
      if (g < 1)
        v = slice_rows[c];
      else if (g > m2 - 1)
        v = slice_rows[(m2 - 1) * kMapSide + c];
      else {
        const float f = p - static_cast<float>(g);
        v = (1 - f) * slice_rows[(g - 1) * kMapSide + c] + f * slice_rows[g * kMapSide + c];
      }
      out[c] = static_cast<int16_t>(static_cast<int>(v + 0.5));
    }
  }

  int64_t new_total = apical_total;
  for (int i = 0; i < m1; ++i)
    for (int c = 0; c < n1; ++c) new_total += work[i * kMapSide + c];
  // An empty resampled study has no total to restore: leave it unscaled.
  const double keep = new_total != 0 ? static_cast<double>(total) / static_cast<double>(new_total) : 1.0;
  constexpr double kLimit = std::numeric_limits<int>::max() - 1.0;
  for (int i = 0; i < m1; ++i)
    for (int c = 0; c < n1; ++c)
      if (std::fabs(keep * work[i * kMapSide + c]) > kLimit) return false;
  for (int r = 0; r < a2; ++r)
    for (int c = 0; c < n1; ++c)
      if (std::fabs(keep * s2[r * kMapSide + c]) > kLimit) return false;

  // Copied back only after both limit checks, and before the scaling, which runs over apical and
  // slice rows alike.
  for (int i = 0; i < m1; ++i)
    for (int c = 0; c < n2; ++c) s2[(a2 + i) * kMapSide + c] = work[i * kMapSide + c];
  for (int r = 0; r < r1; ++r)
    for (int c = 0; c < n1; ++c)
      s2[r * kMapSide + c] = static_cast<int16_t>(quant::round_nearest(keep * s2[r * kMapSide + c]));
  return true;
}

// Stores the factor that brings value to 1000, times 100: 250 gives 4.0, stored as 400. A value of
// 0 gives factor 1, stored as 100.
int16_t factor_word(int value) {
  const float scale = value != 0 ? 1000.0f / static_cast<float>(value) : 1.0f;
  return static_cast<int16_t>(quant::round_nearest(scale * 100.0f));
}

// Finds the study 1 pixel with the highest 5 x 5 mean, mirrored at the row ends and wrapped along
// the ring; on equal means the first in row order stays.
void find_reference_max(const int16_t *map, int16_t *header, int &row, int &column) {
  const int r1 = rows(header, 1), n = samples(header, 1);
  int best = -30000;
  row = 0;
  column = 0;
  for (int r = 0; r < r1; ++r)
    for (int c = 0; c < n; ++c) {
      int sum = 0;
      for (int dr = -2; dr <= 2; ++dr)
        for (int dc = -2; dc <= 2; ++dc) sum += map[mirror(r + dr, r1) * kMapSide + wrap(c + dc, n)];
      const int mean = quant::round_nearest(sum / 25.0);
      if (mean > best) {
        best = mean;
        row = r;
        column = c;
      }
    }
  // Both factors come from the unsmoothed values at this one position, so study 2 is not scaled by
  // its own maximum.
  header_word(header, 15) = factor_word(map[row * kMapSide + column]);
  header_word(header, 33) = factor_word(map[quant::kStudy2Origin + row * kMapSide + column]);
}

void scale_halves(int16_t *map, const int16_t *factors) {
  const int r1 = rows(map, 1), n = samples(map, 1);
  const float s1 = header_word(factors, 15) / 100.0f, s2 = header_word(factors, 33) / 100.0f;
  int16_t *h1 = half(map, 1), *h2 = half(map, 2);
  for (int r = 0; r < r1; ++r)
    for (int c = 0; c < n; ++c) {
      const int i = r * kMapSide + c;
      h1[i] = static_cast<int16_t>(quant::round_nearest(s1 * h1[i]));
      h2[i] = static_cast<int16_t>(quant::round_nearest(s2 * h2[i]));
    }
}

// Positive where study 2 is higher; words outside the rows and samples in use keep their contents.
void difference_map(const int16_t *map, int16_t *target) {
  const int r1 = rows(map, 1), n = samples(map, 1);
  const int16_t *h1 = half(map, 1), *h2 = half(map, 2);
  for (int r = 0; r < r1; ++r)
    for (int c = 0; c < n; ++c) {
      const int i = r * kMapSide + c;
      target[i] = static_cast<int16_t>(h2[i] - h1[i]);
    }
}

void decay_subtract(const int16_t *map, int16_t *target) {
  const int r1 = rows(map, 1), n = samples(map, 1);
  const float dt = static_cast<float>(std::abs(header_word(map, 5) - header_word(map, 23))) / 1000.0f;
  // 0.6931472 is ln 2, so e halves for every 6.02 of dt: header words 6020 apart give e = 0.5, and
  // a study 2 value of 100 then takes 0.5 * 100 * 0.8 = 40 from study 1.
  const float e = std::exp(-0.6931472f * dt / 6.02f);
  const int16_t *h1 = half(map, 1), *h2 = half(map, 2);
  for (int r = 0; r < r1; ++r)
    for (int c = 0; c < n; ++c) {
      const int i = r * kMapSide + c;
      target[i] = static_cast<int16_t>(h1[i] - quant::round_nearest(e * h2[i] * 0.8f));
    }
}

}  // namespace mirelo
