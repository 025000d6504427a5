/*
 * Checks rounding at and near the halves on both sides of zero, and that a header copy leaves
 * earlier words alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "polar_map.h"

TEST(RoundNearest, HalfAwayFromZero) {
  struct Case {
    double in;
    int out;
  } cases[] = {{2.5, 3}, {-2.5, -3}, {-0.5, -1}, {0.5, 1}, {-0.4, 0}, {0.49, 0}, {0.0, 0}, {1234.4999, 1234}, {-7.5, -8}};
  for (auto c : cases) EXPECT_EQ(quant::round_nearest(c.in), c.out) << c.in;
}

TEST(CopyHeaderRow, CopiesOnlyRow63) {
  std::vector<int16_t> src(4096), dst(4096, -5);
  // Each word holds its own index, so a wrong source offset would show.
  for (int i = 0; i < 4096; ++i) src[i] = static_cast<int16_t>(i);
  quant::copy_header_row(src.data(), dst.data());
  EXPECT_EQ(dst[4031], -5);
  EXPECT_EQ(dst[0], -5);
  for (int i = 4032; i < 4096; ++i) EXPECT_EQ(dst[i], i);
}
