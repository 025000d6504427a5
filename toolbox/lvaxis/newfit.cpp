// NEWFIT: a chain of nodes through the wall mid-points.  It starts at the
// point nearest their centroid and grows at both ends; each new node is the
// farthest point seen from the end through no facet, within reach and without
// a sharp turn, and the points near the new segment are used up.  Too few
// points used widens the reach by half again, up to three times.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

#include "axis_fit.h"
#include "module_state.h"
#include "numerics.h"

namespace lvaxis {

namespace {

// States of a wall mid-point during the fit.
constexpr float kUsed = 0, kAvailable = 1, kTaken = 2, kSeen = 3, kErased = -1;

struct Node {
  vec3 p;
  int record;  // wall mid-point index, -1 for the starting node
};

// Bounding boxes of the facets, to skip those a segment cannot cross, and a
// grid over them, to skip most facets without a look.
struct FacetBoxes {
  std::vector<vec3> lo, hi;
  BoxGrid grid;
  explicit FacetBoxes(const Facets &f) : grid(facet_grid(f)) { facet_boxes(f, 1e-3f, lo, hi); }
};

// True when the segment from `from` along unit `dir` for `dist` crosses a facet.
bool hidden(const vec3 &from, const vec3 &dir, float dist, const Facets &f, FacetBoxes &boxes) {
  const vec3 to = vec_add(from, vec_scale(dir, dist));
  const vec3 lo{std::fmin(from.x, to.x), std::fmin(from.y, to.y), std::fmin(from.z, to.z)};
  const vec3 hi{std::fmax(from.x, to.x), std::fmax(from.y, to.y), std::fmax(from.z, to.z)};
  bool crossed = false;
  auto consider = [&](int k) {
    if (crossed) return;
    // A crossing point lies on the segment and in the facet, so in both boxes.
    if (boxes.lo[k].x > hi.x || boxes.hi[k].x < lo.x || boxes.lo[k].y > hi.y || boxes.hi[k].y < lo.y ||
        boxes.lo[k].z > hi.z || boxes.hi[k].z < lo.z)
      return;
    const float t = vec_dot(vec_sub(f.a[k], from), f.n[k]) / vec_dot(dir, f.n[k]);
    if (t > 0.0f && t < dist && point_in_triangle(vec_add(from, vec_scale(dir, t)), f.a[k], f.b[k], f.c[k], 3, f.n[k]))
      crossed = true;
  };
  // A crossing point lies on the segment and in its facet's box.
  boxes.grid.visit_ray(from, dir, kGridPad, [&] { return crossed ? -1.0f : dist; }, consider);
  return crossed;
}

vec3 position(float **walls, int i) { return {walls[i][kWallX], walls[i][kWallY], walls[i][kWallZ]}; }

}  // namespace

// The wall mid-points crowd (that is what is counted), so whole cells well
// within the distance are counted at once and cells well beyond it skipped;
// only the points of the cells in between are measured.
std::vector<int> close_counts(const std::vector<vec3> &points) {
  const int n = static_cast<int>(points.size());
  std::vector<int> close(n, 0);
  if (n == 0) return close;
  vec3 lo = points[0], hi = points[0];
  for (const vec3 &p : points) {
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  double cell = 0.6;
  int dims[3];
  for (;;) {
    dims[0] = int(std::min(1e6, (double(hi.x) - lo.x) / cell)) + 1;
    dims[1] = int(std::min(1e6, (double(hi.y) - lo.y) / cell)) + 1;
    dims[2] = int(std::min(1e6, (double(hi.z) - lo.z) / cell)) + 1;
    if (double(dims[0]) * dims[1] * dims[2] <= 8.0 * n + 64) break;
    cell *= 1.25;
  }
  const double origin[3] = {lo.x, lo.y, lo.z};
  auto index = [&](double v, int a) {
    const double f = std::floor((v - origin[a]) / cell);
    return f <= 0 ? 0 : f >= dims[a] - 1 ? dims[a] - 1 : int(f);
  };
  auto cell_of = [&](const vec3 &p) {
    return index(p.x, 0) + int64_t(dims[0]) * (index(p.y, 1) + int64_t(dims[1]) * index(p.z, 2));
  };
  // The points sorted by cell, their coordinates side by side.
  const int64_t cells = int64_t(dims[0]) * dims[1] * dims[2];
  std::vector<int32_t> start(static_cast<size_t>(cells) + 1, 0);
  std::vector<int64_t> home(n);
  for (int i = 0; i < n; ++i) ++start[(home[i] = cell_of(points[i])) + 1];
  for (int64_t c = 0; c < cells; ++c) start[c + 1] += start[c];
  std::vector<float> xs(n), ys(n), zs(n);
  {
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (int i = 0; i < n; ++i) {
      const int32_t k = fill[home[i]]++;
      xs[k] = points[i].x, ys[k] = points[i].y, zs[k] = points[i].z;
    }
  }
  // Margins far beyond the rounding of a coordinate or of a cell's bounds.
  const double inside = (2.0 - 1e-3) * (2.0 - 1e-3), outside = (2.0 + 1e-3) * (2.0 + 1e-3);
  // At most 2 * 2.001 / 0.6 + 2 cells along an axis are in reach.
  double near_of[3][16], far_of[3][16];
  for (int i = 0; i < n; ++i) {
    const vec3 p = points[i];
    const double pc[3] = {p.x, p.y, p.z};
    int from[3], to[3];
    // Squared distances along each axis to the nearest and farthest side of
    // each cell in reach.
    for (int a = 0; a < 3; ++a) {
      from[a] = index(pc[a] - 2.001, a), to[a] = index(pc[a] + 2.001, a);
      for (int c = from[a]; c <= to[a]; ++c) {
        const double c0 = origin[a] + c * cell, c1 = c0 + cell;
        const double dn = pc[a] < c0 ? c0 - pc[a] : pc[a] > c1 ? pc[a] - c1 : 0.0;
        const double df = std::max(std::fabs(pc[a] - c0), std::fabs(pc[a] - c1));
        near_of[a][c - from[a]] = dn * dn, far_of[a][c - from[a]] = df * df;
      }
    }
    int count = 0;
    for (int z = from[2]; z <= to[2]; ++z) {
      const double nz = near_of[2][z - from[2]], fz = far_of[2][z - from[2]];
      if (nz > outside) continue;
      for (int y = from[1]; y <= to[1]; ++y) {
        const double nyz = nz + near_of[1][y - from[1]], fyz = fz + far_of[1][y - from[1]];
        if (nyz > outside) continue;
        // Along the row, the cells in reach and, among them, those wholly
        // within the distance are runs; the points of a row lie in x order,
        // so each run of cells is one run of points.
        const int span = to[0] - from[0];
        int xl = 0, xr = span;
        while (xl <= xr && nyz + near_of[0][xl] > outside) ++xl;
        while (xr >= xl && nyz + near_of[0][xr] > outside) --xr;
        if (xl > xr) continue;
        int il = xl, ir = xl - 1;  // none yet
        for (int x = xl; x <= xr; ++x)
          if (fyz + far_of[0][x] < inside) {
            if (ir < il) il = x;
            ir = x;
          }
        const int64_t row = from[0] + int64_t(dims[0]) * (y + int64_t(dims[1]) * z);
        auto measure = [&](int32_t b, int32_t e) {
          // For a float d2, "d2 < 4.001 and sqrt(d2) < 2" is "d2 < 4".
          int here = 0;
          for (int32_t k = b; k < e; ++k) {
            const float dx = xs[k] - p.x, dy = ys[k] - p.y, dz = zs[k] - p.z;
            here += dx * dx + dy * dy + dz * dz < 4.0f;
          }
          return here;
        };
        // The point itself is counted once, in its own cell, and taken off below.
        if (ir < il) {
          count += measure(start[row + xl], start[row + xr + 1]);
        } else {
          count += measure(start[row + xl], start[row + il]);
          count += start[row + ir + 1] - start[row + il];
          count += measure(start[row + ir + 1], start[row + xr + 1]);
        }
      }
    }
    close[i] = count - 1;
  }
  return close;
}

int NEWFIT(float **walls, int n, const Facets &facets, float **bfit, int *count) {
  FacetBoxes boxes(facets);
  auto state = [&](int i) -> float & { return walls[i][kWallState]; };

  // 1. Seed: the point nearest the centroid.
  vec3 centroid{0, 0, 0};
  for (int i = 0; i < n; ++i) centroid = vec_add(centroid, position(walls, i));
  centroid = {centroid.x / n, centroid.y / n, centroid.z / n};
  int seed = 0;
  float best = 9999.0f;
  for (int i = 0; i < n; ++i) {
    const float d = vec_length(vec_sub(position(walls, i), centroid));
    if (d < best) best = d, seed = i;
  }
  if (verbose) std::printf("Seed point = %d\n", seed);

  // 2. Search radius from the gap widths.
  double mean = 0;
  for (int i = 0; i < n; ++i) mean += walls[i][kWallGap];
  const float m = static_cast<float>(mean / n);
  double var = 0;
  for (int i = 0; i < n; ++i) var += (walls[i][kWallGap] - m) * (walls[i][kWallGap] - m);
  const float SD = static_cast<float>(std::sqrt(var / (n - 1)));
  const float R = m + SD;
  if (verbose) std::printf("Radius(SD) of Search = %5.2f(%4.2f)\n", R, SD);

  // 3. Density: share of the other points closer than 2.
  float *density = fvector(0, n - 1);
  {
    std::vector<vec3> points(n);
    for (int i = 0; i < n; ++i) points[i] = position(walls, i);
    const std::vector<int> close = close_counts(points);
    for (int i = 0; i < n; ++i) density[i] = static_cast<float>(close[i]) / n;
  }

  // 4. Start.
  std::deque<Node> chain{{{0, 0, 0}, -1}};
  vec3 end_pos[2] = {position(walls, seed), position(walls, seed)};
  bool active[2] = {true, false};
  bool first_step = true;
  vec3 last_dir[2] = {{0, 0, 0}, {0, 0, 0}};
  bool bottom_grown = false;
  vec3 first_top_dir{0, 0, 0};
  float scale = 1.0f;
  int result = -1;

  auto trace = [&](const char *what, int lptr) {
    const Node &node = chain[lptr];
    const int prev = lptr > 0 ? chain[lptr - 1].record : -1;
    const int next = lptr + 1 < int(chain.size()) ? chain[lptr + 1].record : -1;
    const int norm = node.record >= 0 ? static_cast<int>(walls[node.record][kWallFrom]) : -1;
    std::printf("%s, lptr,node,norm,prev,next=%d,%d,%d,%d,%d \n", what, lptr, node.record, norm, prev, next);
  };

  // 5. Passes.
  while (result < 0 && scale < 3.0f) {
    if (scale == 1.0f)
      for (int i = 0; i < n; ++i) state(i) = kAvailable;
    int erased = 0;
    for (int i = 0; i < n; ++i)
      if (density[i] < 0.05f) state(i) = kErased, ++erased;
    if (verbose) std::printf("NEWFIT: %d low density points erased.\n", erased);

    while (active[0] || active[1]) {
      bool found_top = false;
      for (int e = 0; e < 2; ++e) {
        if (!active[e]) continue;
        const vec3 from = end_pos[e];
        const float reach = 2.0f * R * scale;
        vec3 ref{0, 0, 0};
        if (e == 0)
          ref = last_dir[0];
        else
          ref = bottom_grown ? vec_negate(last_dir[1]) : first_top_dir;
        int maxj = -1;
        float maxdist = 0;
        vec3 maxdir{0, 0, 0};
        for (int i = 0; i < n; ++i) {
          if (state(i) != kAvailable) continue;
          const vec3 v = vec_sub(position(walls, i), from);
          const float dist = vec_length(v);
          if (!(dist > 0.0f && dist < reach)) continue;
          const vec3 dir{v.x / dist, v.y / dist, v.z / dist};
          if (!first_step) {
            const float ang = vec_angle(dir, ref, 0);
            if (e == 0 && !(std::fabs(ang) < 0.7853982f)) continue;
            if (e == 1 && !(std::fabs(ang) > 3.141592654f - 0.7853982f)) continue;
            if (std::fabs(std::sin(double(ang)) * dist) > 1.5 * scale * R) continue;
            if (std::fabs(std::cos(double(ang)) * dist) > 2.0 * scale * R) continue;
          }
          if (hidden(from, dir, dist, facets, boxes)) continue;
          state(i) = kSeen;
          if (dist > maxdist) maxdist = dist, maxj = i, maxdir = dir;
        }
        if (verbose) {
          std::printf("%d -> MAXJ = %d\n", e, maxj);
          if (maxj >= 0) std::printf("Polygons : %.0f %.0f\n", walls[maxj][kWallFrom], walls[maxj][kWallMet]);
        }
        if (maxj < 0) {
          active[e] = false;
          continue;
        }
        state(maxj) = kTaken;
        for (int i = 0; i < n; ++i) {
          if (state(i) != kSeen) continue;
          const vec3 off = vec_sub(position(walls, i), from);
          const float d = vec_length(off);
          if (d == 0.0f) {
            state(i) = kTaken;
            continue;
          }
          const vec3 u{off.x / d, off.y / d, off.z / d};
          const float c = vec_dot(u, maxdir);
          if (c > 0.0f && d * c < maxdist && d * std::sqrt(1.0f - c * c) < 3.0f * R) state(i) = kTaken;
        }
        for (int i = 0; i < n; ++i) {
          if (state(i) == kTaken) state(i) = kUsed;
          if (state(i) == kSeen) state(i) = kAvailable;
        }
        const Node node{position(walls, maxj), maxj};
        if (e == 0) {
          if (first_step) {
            chain.front() = {position(walls, seed), seed};
            first_top_dir = maxdir;
            found_top = true;
          }
          chain.push_front(node);
          last_dir[0] = maxdir;
          trace("adding at top", 0);
        } else {
          chain.push_back(node);
          last_dir[1] = maxdir;
          bottom_grown = true;
          trace("adding at bottom", int(chain.size()) - 1);
        }
      }
      if (first_step && found_top) {
        first_step = false;
        active[1] = true;
        end_pos[1] = position(walls, seed);
      }
      if (active[0]) end_pos[0] = chain.front().p;
      if (active[1]) end_pos[1] = chain.back().p;
    }

    int used = 0;
    for (int i = 0; i < n; ++i)
      if (state(i) == kUsed || state(i) == kErased) ++used;
    if (used > 0.66f * n) {
      if (verbose) std::printf("NEWFIT: %d of %d used\n", used, n);
      result = 0;
      break;
    }
    scale *= 1.5f;
    if (first_step) {
      end_pos[0] = position(walls, seed);
      active[0] = true;
      active[1] = false;
      if (scale > 3.0f) {
        free_fvector(density, 0, n - 1);
        return 3;
      }
    } else {
      active[0] = active[1] = true;
      end_pos[0] = chain.front().p;
      end_pos[1] = chain.back().p;
    }
    if (verbose) std::printf("Redoing NEWFIT(%.0f) at Scale : %f\n", 100.0 * used / n, scale);
  }
  if (result < 0) result = 2;
  free_fvector(density, 0, n - 1);

  // 8. Output, top end first; the array's capacity bounds the chain.
  const int capacity = *count;
  int copied = 0;
  for (int i = 0; i < int(chain.size()); ++i) {
    trace(i == 0 ? "before building" : "building", i);
    if (i >= capacity) nr_error("newfit: node capacity exhausted");
    bfit[i][0] = chain[i].p.x, bfit[i][1] = chain[i].p.y, bfit[i][2] = chain[i].p.z;
    ++copied;
    if (i > 0 && copied >= capacity) {
      std::printf("newfit : Not enough memory allocated for bfit[][].\n");
      std::printf("On %d, allowed %d\n", copied, capacity);
      nr_error("newfit: node capacity exhausted");
    }
  }
  *count = copied;
  return result;
}

}  // namespace lvaxis
