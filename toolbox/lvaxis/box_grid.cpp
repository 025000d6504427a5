/*
 * Stores the grid as two arrays: the items of all cells back to back, and the place where each
 * cell's run starts. The constructor takes the common bounds, settles the cell size, then goes
 * over the items twice, to count and to fill. Queries mark visited items with the current query
 * number, so begin_query must precede the first visit and one grid cannot serve two queries at
 * once.
 */
#include "box_grid.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lvaxis {

BoxGrid::BoxGrid(const std::vector<vec3> &lo, const std::vector<vec3> &hi, float cell)
    : cell_(cell), seen_(lo.size(), 0) {
  const size_t count = lo.size();
  if (count == 0) return;
  lo_ = lo[0], hi_ = hi[0];
  for (size_t i = 1; i < count; ++i) {
    lo_ = {std::min(lo_.x, lo[i].x), std::min(lo_.y, lo[i].y), std::min(lo_.z, lo[i].z)};
    hi_ = {std::max(hi_.x, hi[i].x), std::max(hi_.y, hi[i].y), std::max(hi_.z, hi[i].z)};
  }
  // Not many more cells than items: sparse items get larger cells.
  const double cells_allowed = std::max<double>(64, 8.0 * count);
  for (;;) {
    double total = 1;
    for (int a = 0; a < 3; ++a) {
      const double span = double(axis_of(hi_, a)) - axis_of(lo_, a);
      // The cap of 1e6 keeps the conversion to int in range for any finite span.
      n_[a] = static_cast<int>(std::min(span / cell_, 1e6)) + 1;
      total *= n_[a];
    }
    if (total <= cells_allowed) break;
    // With 1000 items spanning 100 per axis and cell 1, the limit is 8000 cells; the cell grows to
    // about 5.96, giving 17 * 17 * 17 = 4913.
    cell_ *= 1.25f;
  }
  const int64_t cells = int64_t(n_[0]) * n_[1] * n_[2];
  std::vector<int32_t> counts(static_cast<size_t>(cells) + 1, 0);
  auto each_cell = [&](size_t i, auto &&f) {
    int from[3], to[3];
    if (!cell_range(lo[i], hi[i], from, to)) return;
    for (int z = from[2]; z <= to[2]; ++z)
      for (int y = from[1]; y <= to[1]; ++y)
        for (int x = from[0]; x <= to[0]; ++x) f(x + int64_t(n_[0]) * (y + int64_t(n_[1]) * z));
  };
  // Counting one place up lets the running sum leave each cell's start in its own slot: counts 2,
  // 0, 3 become 0, 2, 2, 5.
  for (size_t i = 0; i < count; ++i) each_cell(i, [&](int64_t c) { ++counts[c + 1]; });
  for (int64_t c = 0; c < cells; ++c) counts[c + 1] += counts[c];
  // Copied before filling, because the fill advances counts as write positions.
  start_ = counts;
  items_.resize(static_cast<size_t>(counts[cells]));
  for (size_t i = 0; i < count; ++i) each_cell(i, [&](int64_t c) { items_[counts[c]++] = static_cast<int32_t>(i); });
}

double BoxGrid::ray_exit(const vec3 &p, const vec3 &d) const {
  double enter = 0, leave = 1e30;
  for (int a = 0; a < 3; ++a) {
    const double ps = axis_of(p, a), ds = axis_of(d, a), lo = axis_of(lo_, a), hi = axis_of(hi_, a);
    // A ray parallel to this pair of faces cannot cross them, so it is inside for its whole length
    // or never.
    if (ds == 0) {
      if (ps < lo || ps > hi) return 0;
      continue;
    }
    double t0 = (lo - ps) / ds, t1 = (hi - ps) / ds;
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
  }
  // enter starts at 0, so a box wholly behind p has leave below it and gives 0.
  return leave >= enter ? leave : 0;
}

void BoxGrid::begin_query() {
  if (++query_ == 0) {  // wrapped: forget every old mark
    std::fill(seen_.begin(), seen_.end(), 0u);
    query_ = 1;
  }
}

}  // namespace lvaxis
