/*
 * Turns the scaled integers of a normal record into signed limits in standard deviations. For each
 * kind, limit_value chooses between interp_limit, which blends the record's own apex and angular
 * values, and default_limit, which interpolates in fixed tables. The profiles must first be read
 * with read_limit_profiles; no state is kept between calls.
 */
#include "normal_limits.h"

#include <algorithm>
#include <cmath>

namespace quant {
namespace {

// Default limits in standard deviations: rows anchored at levels 0, 3, 6, 9
// and 11, columns at 0, 5, ..., 40.
constexpr int kTableRows = 5;
constexpr int kTableColumns = 9;
using LimitTable = float[kTableRows][kTableColumns];

constexpr LimitTable kDefaultTable = {
    {2.5f, 2.5f, 2.5f, 2.5f, 2.25f, 2.0f, 2.5f, 2.5f, 3.0f},
    {3.5f, 3.0f, 2.5f, 2.5f, 2.0f, 1.75f, 2.25f, 3.75f, 3.75f},
    {3.5f, 3.0f, 2.5f, 2.5f, 2.0f, 1.75f, 2.25f, 3.75f, 3.75f},
    {3.5f, 3.0f, 2.5f, 2.5f, 2.0f, 1.75f, 2.25f, 3.75f, 3.75f},
    {3.5f, 3.0f, 2.5f, 2.5f, 2.0f, 1.75f, 2.25f, 3.75f, 3.75f},
};
constexpr LimitTable kAlternateTable = {
    {2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f},
    {2.5f, 2.0f, 2.0f, 2.0f, 2.0f, 1.75f, 2.0f, 3.0f, 2.5f},
    {2.5f, 2.0f, 2.0f, 2.0f, 2.0f, 1.75f, 2.0f, 3.0f, 2.5f},
    {2.5f, 2.0f, 2.0f, 2.0f, 2.0f, 1.75f, 2.0f, 3.0f, 2.5f},
    {2.5f, 2.0f, 2.0f, 2.0f, 2.0f, 1.75f, 2.0f, 3.0f, 2.5f},
};
constexpr int kRowAnchor[kTableRows - 1] = {0, 3, 6, 9};
// The last span is 2 because level 11, not 12, follows 9.
constexpr int kRowSpan[kTableRows - 1] = {3, 3, 3, 2};

// Angular regions 1-6 of the 40 columns; columns 0 and 1 count as 40 and 41.
constexpr int kRegionStart[kProfileValues] = {0, 2, 8, 15, 22, 28, 35};
constexpr int kRegionEnd[kProfileValues] = {0, 7, 14, 21, 27, 34, 41};

// The level at which the apex value gives way to the angular profile.
constexpr int kBlendLevel = 3;
constexpr float kFallbackWidth = 2.5f;

}  // namespace

// The highest word read is 107 + 64 * 4 + 6 = 369, so the record must hold at least 370 words.
LimitProfiles read_limit_profiles(const int16_t *record) {
  LimitProfiles p;
  p.width = record[kWidthWord] / 100.0f;
  for (int k = 0; k < kLimitKinds; ++k)
    for (int i = 0; i < kProfileValues; ++i) p.q[k][i] = record[kProfileWord + kProfileStride * k + i] / 100.0f;
  return p;
}

float interp_limit(const float q[kProfileValues], int column, int level, float w) {
  // Negated so that a NaN width also takes the fallback.
  if (!(w >= 0 && w < 10)) w = kFallbackWidth;
  int s = std::max(column, 0) % kLimitColumns;
  // s now lies in 2 to 41, so the search below stops at region 6 at the latest.
  if (s < 2) s += kLimitColumns;
  int i = 1;
  while (s > kRegionEnd[i]) ++i;
  const int prev = i == 1 ? 6 : i - 1;
  const int next = i == 6 ? 1 : i + 1;

  // A zero width never reaches the divisions: both tests below need w > 0.
  float h = q[i];
  if (s < kRegionStart[i] + w)
    h = q[i] - ((q[i] - q[prev]) / (2 * w)) * (kRegionStart[i] + w - s);
  else if (s > kRegionEnd[i] - w)
    h = q[i] + (s - (kRegionEnd[i] - w)) * ((q[next] - q[i]) / (2 * w));

  // With w = 2.5 the blend runs from level 0.5 to 5.5; level 4 takes (4 - 0.5) / 5 = 0.7 of the
  // way from apex to profile.
  if (std::fabs(static_cast<float>(level - kBlendLevel)) < w)
    return q[0] + (level - (kBlendLevel - w)) * ((h - q[0]) / (2 * w));
  return level < kBlendLevel ? q[0] : h;
}

float default_limit(int kind, int level, int column, int table_flag) {
  if (kind == 3 || kind == 4) return 1.0f;
  const LimitTable &t = table_flag == 0 ? kDefaultTable : kAlternateTable;
  column = std::clamp(column, 0, kLimitColumns);
  level = std::clamp(level, 0, kNormalLevels - 1);
  int g = column / 5;
  float f = (column - 5 * g) / 5.0f;
  // Column 40 gives g = 8, and g + 1 would then lie past the ninth column.
  if (g == kTableColumns - 1) g -= 1, f = 1.0f;  // column 40 is the last anchor itself
  // The level is at most 11, so r + 1 is at most 4, the last row; level 10 lies halfway between
  // rows 3 and 4.
  const int r = level / 3;
  const float v1 = t[r][g] + f * (t[r][g + 1] - t[r][g]);
  const float v2 = t[r + 1][g] + f * (t[r + 1][g + 1] - t[r + 1][g]);
  const float v = v1 + (static_cast<float>(level - kRowAnchor[r]) / kRowSpan[r]) * (v2 - v1);
  return std::fabs(v);
}

float limit_value(int kind, int level, int column, const LimitProfiles &profiles, int table_flag) {
  kind = std::clamp(kind, 0, kLimitKinds - 1);
  const float *q = profiles.q[kind];
  const bool from_profile = q[0] > 0 && q[1] > 0 && q[2] > 0 && q[3] > 0;
  const float v = from_profile ? interp_limit(q, column, level, profiles.width)
                               : default_limit(kind, level, column, table_flag);
  return kind <= 2 ? -v : v;
}

}  // namespace quant
