#include <gtest/gtest.h>

#include <vector>

#include "normal_limits.h"

namespace {

using quant::default_limit;
using quant::interp_limit;
using quant::level_band;
using quant::limit_value;

TEST(LevelBand, ApicalRingsUseTheTableAndSliceRowsSpreadOverFourToEleven) {
  const int apical[8] = {0, 1, 1, 2, 2, 3, 3, 3};
  for (int j = 0; j < 8; ++j) EXPECT_EQ(level_band(j, 8, 16), apical[j]) << j;
  // Eight slice rows: one level each.
  for (int j = 0; j < 8; ++j) EXPECT_EQ(level_band(4 + j, 4, 12), 4 + j) << j;
  // Sixteen slice rows: (j - a) / 2 + 4, half away from zero, clamped at 11.
  const int sixteen[16] = {4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 11};
  for (int j = 0; j < 16; ++j) EXPECT_EQ(level_band(2 + j, 2, 18), sixteen[j]) << j;
  // One slice row sits at level 4.
  EXPECT_EQ(level_band(3, 3, 4), 4);
}

TEST(LevelBand, RefusesWhatTheTableCannotPlace) {
  EXPECT_EQ(level_band(0, 9, 20), -1);
  EXPECT_EQ(level_band(8, 9, 20), -1);
  EXPECT_EQ(level_band(-1, 4, 20), -1);
  EXPECT_EQ(level_band(20, 4, 20), -1);
  EXPECT_TRUE(quant::level_band_ok(32, 8));
  EXPECT_TRUE(quant::level_band_ok(0, 40));  // an empty half needs no levels
  EXPECT_FALSE(quant::level_band_ok(20, 9));
  EXPECT_FALSE(quant::level_band_ok(20, -1));
  EXPECT_FALSE(quant::level_band_ok(-1, 2));
}

// Profile: apex 1.5, regions 1-6 = 2, 3, 4, 5, 6, 7.
const float kProfile[7] = {1.5f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};

TEST(InterpLimit, WidthZeroTakesRegionValuesAndApexBelowLevelThree) {
  // Region of each column; columns 0 and 1 count as 40 and 41 (region 6).
  for (int c = 0; c < 40; ++c) {
    const int s = c < 2 ? c + 40 : c;
    const int region = s <= 7 ? 1 : s <= 14 ? 2 : s <= 21 ? 3 : s <= 27 ? 4 : s <= 34 ? 5 : 6;
    EXPECT_FLOAT_EQ(interp_limit(kProfile, c, 5, 0), kProfile[region]) << c;
    EXPECT_FLOAT_EQ(interp_limit(kProfile, c, 3, 0), kProfile[region]) << c;
    EXPECT_FLOAT_EQ(interp_limit(kProfile, c, 2, 0), 1.5f) << c;
  }
  // Columns wrap at 40; negative columns count as 0.
  EXPECT_FLOAT_EQ(interp_limit(kProfile, 49, 5, 0), 3.0f);
  EXPECT_FLOAT_EQ(interp_limit(kProfile, -3, 5, 0), 7.0f);
}

TEST(InterpLimit, TransitionsAcrossRegionsAndAroundLevelThree) {
  struct Case {
    int column, level;
    float width, expected;
  } cases[] = {
      // Region 2 (8-14) between 2 and 4 with width 2.5: midpoints at the borders.
      {8, 6, 2.5f, 2.5f},   // 3 - (1/5)(10.5 - 8)
      {11, 6, 2.5f, 3.0f},  // inside the plateau
      {14, 6, 2.5f, 3.5f},  // 3 + (14 - 11.5)(1/5)
      // Region 6 wraps to region 1: column 1 is 41, end of region 6.
      {1, 6, 2.5f, 7.0f + (41 - 38.5f) * ((2.0f - 7.0f) / 5)},
      // Region 1 reaches back to region 6 at column 2.
      {2, 6, 2.5f, 2.0f - ((2.0f - 7.0f) / 5) * 2.5f},
      // Level blend: level 3 is halfway between apex and profile, level 1 a tenth.
      {11, 3, 2.5f, 1.5f + 0.5f * 1.5f},
      {11, 1, 2.5f, 1.5f + 0.1f * 1.5f},
      {11, 0, 2.5f, 1.5f},
      // Negative or too wide a width falls back to 2.5.
      {8, 6, -1.0f, 2.5f},
      {8, 6, 12.5f, 2.5f},
      {8, 6, 10.0f, 2.5f},
  };
  for (const auto &c : cases)
    EXPECT_NEAR(interp_limit(kProfile, c.column, c.level, c.width), c.expected, 1e-5)
        << "column " << c.column << " level " << c.level << " width " << c.width;
}

TEST(DefaultLimit, TablesInterpolateBetweenAnchors) {
  struct Case {
    int kind, level, column, flag;
    float expected;
  } cases[] = {
      {0, 0, 0, 0, 2.5f},
      {0, 0, 40, 0, 3.0f},
      {0, 3, 25, 0, 1.75f},
      {1, 11, 35, 0, 3.75f},
      {2, 4, 12, 0, 2.5f},
      // Level 1, column 22: rows 2.15 and 1.9, a third of the way.
      {0, 1, 22, 0, 2.15f + (1.9f - 2.15f) / 3},
      {0, 0, 39, 0, 2.5f + 0.8f * 0.5f},
      {0, 10, 0, 1, 2.5f},
      {0, 0, 17, 1, 2.0f},
      {0, 6, 37, 1, 3.0f - 0.4f * 0.5f},
      // Marker kinds always 1.
      {3, 5, 20, 0, 1.0f},
      {4, 0, 0, 1, 1.0f},
  };
  for (const auto &c : cases)
    EXPECT_NEAR(default_limit(c.kind, c.level, c.column, c.flag), c.expected, 1e-5)
        << "kind " << c.kind << " level " << c.level << " column " << c.column << " flag " << c.flag;
}

std::vector<int16_t> record_with(int16_t width, std::initializer_list<int16_t> profile, int kind) {
  std::vector<int16_t> r(quant::kNormalRecordWords, 0);
  r[quant::kWidthWord] = width;
  int i = 0;
  for (auto v : profile) r[quant::kProfileWord + 64 * kind + i++] = v;
  return r;
}

TEST(LimitValue, ProfileOrDefaultAndSign) {
  auto r = record_with(0, {150, 200, 300, 400, 500, 600, 700}, 0);
  auto p = quant::read_limit_profiles(r.data());
  EXPECT_FLOAT_EQ(limit_value(0, 6, 11, p, 0), -3.0f);
  // Kind 1 has no profile: default table, negated.
  EXPECT_FLOAT_EQ(limit_value(1, 0, 0, p, 0), -2.5f);
  // Marker kinds are positive.
  EXPECT_FLOAT_EQ(limit_value(3, 6, 11, p, 0), 1.0f);

  // A third value of 0 sends the kind to the default table.
  auto r3 = record_with(0, {150, 200, 0, 400, 500, 600, 700}, 2);
  auto p3 = quant::read_limit_profiles(r3.data());
  EXPECT_FLOAT_EQ(limit_value(2, 6, 11, p3, 1), -2.0f);

  // Width 12.5 (word 1250) is used as 2.5.
  auto rw = record_with(1250, {150, 200, 300, 400, 500, 600, 700}, 0);
  auto pw = quant::read_limit_profiles(rw.data());
  EXPECT_NEAR(limit_value(0, 6, 8, pw, 0), -2.5f, 1e-6);
}

}  // namespace
