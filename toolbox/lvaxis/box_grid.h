// Items binned by their boxes into a uniform grid of cubic cells, so that the
// few items near a place are found without testing all of them.  An item is
// listed in every cell its box touches; a query visits the items of every
// cell its box touches, each item once per query.  Cell indices grow with
// the coordinates (rounding included), so an item whose box meets the query
// box is always visited.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "vec3.h"

namespace lvaxis {

class BoxGrid {
 public:
  // Boxes [lo[i], hi[i]] of the items; cells of about `cell` per side, larger
  // when the items are few for the space they span.
  BoxGrid(const std::vector<vec3> &lo, const std::vector<vec3> &hi, float cell);

  // Lowest and highest corner of all the boxes (empty grid: lo > hi).
  const vec3 &low() const { return lo_; }
  const vec3 &high() const { return hi_; }
  float cell() const { return cell_; }

  // Starts a query: items visited before are visited again.
  void begin_query();
  // Calls visit(item) for every item of the cells that [lo, hi] touches and
  // not visited since begin_query.
  template <class Visit>
  void visit(const vec3 &lo, const vec3 &hi, Visit &&visit) {
    int from[3], to[3];
    if (!cell_range(lo, hi, from, to)) return;
    for (int z = from[2]; z <= to[2]; ++z)
      for (int y = from[1]; y <= to[1]; ++y)
        for (int x = from[0]; x <= to[0]; ++x) {
          const int64_t c = x + int64_t(n_[0]) * (y + int64_t(n_[1]) * z);
          for (int32_t k = start_[c]; k < start_[c + 1]; ++k) {
            const int32_t item = items_[k];
            if (seen_[item] == query_) continue;
            seen_[item] = query_;
            visit(item);
          }
        }
  }

  // Starts a query and visits the items of every cell that the ray from p
  // along d touches from parameter 0 up to limit() (asked before each piece,
  // so it may shrink as the visits go), in pieces one cell long, each piece's
  // box widened by pad.  An item whose box holds a point of the ray within
  // the limit, give or take pad, is visited.
  template <class Limit, class Visit>
  void visit_ray(const vec3 &p, const vec3 &d, float pad, Limit &&limit, Visit &&visit) {
    begin_query();
    const double exit = ray_exit(p, d);
    const double step = cell_;
    for (int piece = 0;; ++piece) {
      const double t0 = piece * step;
      if (!(t0 <= std::min<double>(limit(), exit) + pad)) break;
      const double t1 = t0 + step;
      const double widen = pad + 1e-5 * t1;
      const double a[3] = {p.x + d.x * t0, p.y + d.y * t0, p.z + d.z * t0};
      const double b[3] = {p.x + d.x * t1, p.y + d.y * t1, p.z + d.z * t1};
      const vec3 lo{float(std::fmin(a[0], b[0]) - widen), float(std::fmin(a[1], b[1]) - widen),
                    float(std::fmin(a[2], b[2]) - widen)};
      const vec3 hi{float(std::fmax(a[0], b[0]) + widen), float(std::fmax(a[1], b[1]) + widen),
                    float(std::fmax(a[2], b[2]) + widen)};
      this->visit(lo, hi, visit);
    }
  }

 private:
  // Ray parameter at which the ray leaves the grid's box (0 when it never
  // meets it).
  double ray_exit(const vec3 &p, const vec3 &d) const;
  static float axis_of(const vec3 &v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
  // The cell along the axis that holds v, clamped to the grid; it never
  // decreases as v grows.
  int index(float v, int axis) const {
    const float f = (v - axis_of(lo_, axis)) / cell_;
    if (!(f > 0)) return 0;  // NaN included
    return f >= float(n_[axis] - 1) ? n_[axis] - 1 : static_cast<int>(f);
  }
  bool cell_range(const vec3 &lo, const vec3 &hi, int from[3], int to[3]) const {
    for (int a = 0; a < 3; ++a) {
      // A box wholly outside the grid touches no item.
      if (axis_of(lo, a) > axis_of(hi_, a) || axis_of(hi, a) < axis_of(lo_, a)) return false;
      from[a] = index(axis_of(lo, a), a);
      to[a] = index(axis_of(hi, a), a);
    }
    return true;
  }

  vec3 lo_{1, 1, 1}, hi_{0, 0, 0};
  float cell_ = 1;
  int n_[3] = {0, 0, 0};
  std::vector<int32_t> start_, items_;
  std::vector<uint32_t> seen_;
  uint32_t query_ = 0;
};

}  // namespace lvaxis
