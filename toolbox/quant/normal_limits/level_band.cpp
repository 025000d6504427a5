/*
 * Gives a map row its normal level, from a table for the apical rings and by even spacing for the
 * slice rows.
 */
#include <algorithm>

#include "normal_limits.h"
#include "polar_map.h"

namespace quant {

int level_band(int row, int apical_rings, int row_count) {
  static constexpr int kApicalLevel[kMaxApicalRings] = {0, 1, 1, 2, 2, 3, 3, 3};
  if (row < 0 || row >= row_count || apical_rings < 0 || apical_rings > kMaxApicalRings) return -1;
  if (row < apical_rings) return kApicalLevel[row];
  // Slice rows spread evenly over levels 4-11.
  const int slice_rows = row_count - apical_rings;
  const int level = round_nearest((row - apical_rings) / (slice_rows * 0.125) + 4);
  // With 16 slice rows the last one gives 15 / 2 + 4 = 11.5, which rounds to 12.
  return std::clamp(level, 0, kNormalLevels - 1);
}

}  // namespace quant
