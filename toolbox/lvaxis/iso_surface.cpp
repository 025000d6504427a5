// Marching cubes into the module's triangle store.
#include "iso_surface.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <array>
#include <limits>
#include <new>

#include "cube_table.h"
#include "module_state.h"
#include "numerics.h"

namespace lvaxis {

namespace {
constexpr int32_t store_step = 20000;
}

SurfaceStore &surface_store() {
  static SurfaceStore store;
  return store;
}

void reset_surface_store() {
  SurfaceStore &s = surface_store();
  std::vector<float>().swap(s.x);
  std::vector<float>().swap(s.y);
  std::vector<float>().swap(s.z);
  s.count = 0;
  s.capacity = 0;
}

int vert_alloc(std::size_t bytes) {
  SurfaceStore &s = surface_store();
  const std::size_t n = bytes / sizeof(float);
  std::vector<float> *arrays[3] = {&s.x, &s.y, &s.z};
  const char names[3] = {'x', 'y', 'z'};
  for (int a = 0; a < 3; ++a) {
    try {
      if (!block_allowed(bytes)) throw std::bad_alloc();
      arrays[a]->resize(n);
    } catch (const std::bad_alloc &) {
      std::fprintf(stderr, "%s: error, not enough memory to store %c vertices\n", module_name, names[a]);
      return -1;
    }
  }
  return 0;
}

int add_polygon(const vec3 &p0, const vec3 &p1, const vec3 &p2) {
  SurfaceStore &s = surface_store();
  if (s.count >= s.capacity - 3) {
    // The capacity only grows once all three arrays have grown, so a failed
    // growth leaves the store's triangles intact and its bounds honest.
    const int32_t capacity = s.capacity + store_step;
    if (vert_alloc(static_cast<std::size_t>(capacity) * sizeof(float)) != 0) {
      std::fprintf(stderr, "%s: error from vert_alloc\n", module_name);
      return -1;
    }
    s.capacity = capacity;
  }
  const vec3 *p[3] = {&p0, &p1, &p2};
  for (int v = 0; v < 3; ++v) {
    s.x[s.count] = p[v]->x;
    s.y[s.count] = p[v]->y;
    s.z[s.count] = p[v]->z;
    ++s.count;
  }
  return 0;
}

int get_data(std::vector<float> &volume, int C, int R, int S, uint8_t ***planes) {
  const std::size_t n = static_cast<std::size_t>(C) * R * S;
  try {
    if (!block_allowed(n * sizeof(float))) throw std::bad_alloc();
    volume.assign(n, 0.0f);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "%s: error, not enough memory for the data set\n", module_name);
    return -1;
  }
  for (int z = 0; z < S; ++z)
    for (int y = 0; y < R; ++y) {
      const uint8_t *row = planes[z][R - 1 - y];
      float *out = &volume[static_cast<std::size_t>(C) * (y + static_cast<std::size_t>(R) * z)];
      for (int x = 0; x < C; ++x) out[x] = row[x];
    }
  return 0;
}

void data_min_max(const std::vector<float> &volume, int C, int R, int S, float *max, float *min) {
  const std::size_t n = static_cast<std::size_t>(C) * R * S;
  if (n == 0 || volume.size() < n) return;
  *max = *min = volume[0];
  for (std::size_t i = 1; i < n; ++i) {
    if (volume[i] > *max)
      *max = volume[i];
    else if (volume[i] < *min)
      *min = volume[i];
  }
}

namespace {

// The eight corner values of the cube whose corner 0 is at base.
inline void load_corners(const float *base, std::size_t row, std::size_t slice, float corner[8]) {
  corner[0] = base[0];
  corner[1] = base[1];
  corner[2] = base[row + 1];
  corner[3] = base[row];
  corner[4] = base[slice];
  corner[5] = base[slice + 1];
  corner[6] = base[slice + row + 1];
  corner[7] = base[slice + row];
}

}  // namespace

void cube_index(const float *volume, int i, int j, int k, int C, int R, double threshold, int *index,
                float corner[8]) {
  const std::size_t row = static_cast<std::size_t>(C), slice = row * R;
  load_corners(volume + i + row * j + slice * k, row, slice, corner);
  int idx = 0;
  for (int c = 0; c < 8; ++c)
    if (corner[c] >= threshold) idx |= 1 << c;
  *index = idx;
}

void edge_points(int index, int i, int j, int k, const float offset[3], double threshold, const float corner[8],
                 vec3 points[13]) {
  const CubeRecord &rec = cube_table()[index];
  for (int s = 1; s <= rec[0]; ++s) {
    const int e = rec[s];
    const int a = cube_edge[e][0], b = cube_edge[e][1];
    const double f = (threshold - corner[a]) / (static_cast<double>(corner[b]) - corner[a]);
    double p[3] = {double(i + cube_corner[a][0]), double(j + cube_corner[a][1]), double(k + cube_corner[a][2])};
    for (int ax = 0; ax < 3; ++ax)
      if (cube_corner[a][ax] != cube_corner[b][ax]) p[ax] += f;
    points[e] = {static_cast<float>(p[0] + offset[0]), static_cast<float>(p[1] + offset[1]),
                 static_cast<float>(p[2] + offset[2])};
  }
}

void add_cube_polygons(int index, int *ntri, const vec3 points[13]) {
  const CubeRecord &rec = cube_table()[index];
  for (int t = 0; t < rec[13]; ++t) {
    const int32_t *e = &rec[14 + 3 * t];
    if (add_polygon(points[e[0]], points[e[1]], points[e[2]]) != 0) {
      std::fprintf(stderr, "%s: error from add_polygon\n", module_name);
      return;
    }
  }
  *ntri += rec[13];
}

namespace {

// The smallest float f with (double)f >= threshold, so that for every float
// v, v >= f exactly when (double)v >= threshold.
float float_threshold(double threshold) {
  float f = static_cast<float>(threshold);
  if (static_cast<double>(f) < threshold) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// One row of classified points: 1 at or above the threshold.  `first` is
// the first x whose class differs from that of x + 1, `last` the last such x
// (first = C - 1 and last = -1 when the row has one class).
struct RowClass {
  int first, last;
};

// The first and the last x at which a row of classes changes, eight at a
// time: a row far from the surface has no change and costs one pass.
int first_change(const uint8_t *row, int C) {
  int x = 0;
  for (; x + 9 <= C; x += 8) {
    uint64_t a, b;
    std::memcpy(&a, row + x, 8);
    std::memcpy(&b, row + x + 1, 8);
    if (a != b) break;
  }
  for (; x + 1 < C; ++x)
    if (row[x] != row[x + 1]) return x;
  return C - 1;
}

int last_change(const uint8_t *row, int C, int first) {
  int x = C - 2;
  for (; x - 7 >= first; x -= 8) {
    uint64_t a, b;
    std::memcpy(&a, row + x - 7, 8);
    std::memcpy(&b, row + x - 6, 8);
    if (a != b) break;
  }
  for (; x >= first; --x)
    if (row[x] != row[x + 1]) return x;
  return -1;
}

void classify_slice(const float *values, int C, int R, float threshold, uint8_t *cls, RowClass *rows) {
  const std::size_t n = static_cast<std::size_t>(C) * R;
  for (std::size_t p = 0; p < n; ++p) cls[p] = values[p] >= threshold ? 1 : 0;
  for (int y = 0; y < R; ++y) {
    const uint8_t *row = cls + static_cast<std::size_t>(C) * y;
    const int first = first_change(row, C);
    rows[y] = {first, first < C - 1 ? last_change(row, C, first) : -1};
  }
}

// Where each edge's point lies: its first corner's offsets and the axis
// along which the edge runs.
struct EdgeWay {
  int a, b, dx, dy, dz, axis;
};

const std::array<EdgeWay, 13> &edge_ways() {
  static const std::array<EdgeWay, 13> ways = [] {
    std::array<EdgeWay, 13> w{};
    for (int e = 1; e <= 12; ++e) {
      const int a = cube_edge[e][0], b = cube_edge[e][1];
      int axis = 0;
      for (int ax = 0; ax < 3; ++ax)
        if (cube_corner[a][ax] != cube_corner[b][ax]) axis = ax;
      w[e] = {a, b, cube_corner[a][0], cube_corner[a][1], cube_corner[a][2], axis};
    }
    return w;
  }();
  return ways;
}

// The edges a cube shares with the next cube along its row: edge e of this
// cube is edge shared_with_next[e] of that one (0: not shared).
constexpr int shared_with_next[13] = {0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 9, 0, 11};

// edge_points for the cube, the same arithmetic without its loops.  With
// `after_previous` the points still hold those of the cube before it along
// the row, whose shared edges give the same points.
inline void cut_edge_points(const CubeRecord &rec, int i, int j, int k, const float offset[3], double threshold,
                            const float corner[8], const std::array<EdgeWay, 13> &ways, bool after_previous,
                            vec3 points[13]) {
  bool done[13] = {};
  if (after_previous)
    for (int e : {2, 6, 10, 12}) {
      points[shared_with_next[e]] = points[e];
      done[shared_with_next[e]] = true;
    }
  for (int s = 1; s <= rec[0]; ++s) {
    const int e = rec[s];
    if (done[e]) continue;
    const EdgeWay &w = ways[e];
    const double f = (threshold - corner[w.a]) / (static_cast<double>(corner[w.b]) - corner[w.a]);
    double p[3] = {double(i + w.dx), double(j + w.dy), double(k + w.dz)};
    p[w.axis] += f;
    points[e] = {static_cast<float>(p[0] + offset[0]), static_cast<float>(p[1] + offset[1]),
                 static_cast<float>(p[2] + offset[2])};
  }
}

}  // namespace

int iso_surface(const std::vector<float> &volume, int C, int R, int S, double threshold) {
  const float offset[3] = {-C / 2.0f, -R / 2.0f, -S / 2.0f};
  int ntri = 0;
  if (C >= 2 && R >= 2 && S >= 2 && volume.size() >= static_cast<std::size_t>(C) * R * S) {
    // Every cube is visited in the order k, j, i as before, but through the
    // classes of its corners, one byte per point, and only between the
    // first and last change of class along its four rows: the cubes before
    // and after those are all below or all at or above the threshold, and
    // such cubes make no triangle.
    const float level = float_threshold(threshold);
    const std::size_t row = static_cast<std::size_t>(C), slice = row * R;
    std::vector<uint8_t> cls[2] = {std::vector<uint8_t>(slice), std::vector<uint8_t>(slice)};
    std::vector<RowClass> rows[2] = {std::vector<RowClass>(R), std::vector<RowClass>(R)};
    classify_slice(volume.data(), C, R, level, cls[0].data(), rows[0].data());
    const CubeTable &table = cube_table();
    const std::array<EdgeWay, 13> &ways = edge_ways();
    float corner[8];
    vec3 points[13];
    for (int k = 0; k <= S - 2; ++k) {
      const int lower = k & 1, upper = lower ^ 1;
      classify_slice(volume.data() + slice * (k + 1), C, R, level, cls[upper].data(), rows[upper].data());
      for (int j = 0; j <= R - 2; ++j) {
        const uint8_t *r0 = cls[lower].data() + row * j, *r1 = r0 + row;
        const uint8_t *r2 = cls[upper].data() + row * j, *r3 = r2 + row;
        const RowClass *t[4] = {&rows[lower][j], &rows[lower][j + 1], &rows[upper][j], &rows[upper][j + 1]};
        const bool same_start = r0[0] == r1[0] && r0[0] == r2[0] && r0[0] == r3[0];
        const bool same_end = r0[C - 1] == r1[C - 1] && r0[C - 1] == r2[C - 1] && r0[C - 1] == r3[C - 1];
        int from = 0, to = C - 2;
        if (same_start) from = std::min(std::min(t[0]->first, t[1]->first), std::min(t[2]->first, t[3]->first));
        if (same_end) to = std::max(std::max(t[0]->last, t[1]->last), std::max(t[2]->last, t[3]->last));
        int previous = -2;
        for (int i = from; i <= to; ++i) {
          const int index = r0[i] | r0[i + 1] << 1 | r1[i + 1] << 2 | r1[i] << 3 | r2[i] << 4 | r2[i + 1] << 5 |
                            r3[i + 1] << 6 | r3[i] << 7;
          if (index == 0 || index == 255) continue;
          const bool after_previous = previous == i - 1;
          previous = i;
          load_corners(volume.data() + i + row * j + slice * k, row, slice, corner);
          cut_edge_points(table[index], i, j, k, offset, threshold, corner, ways, after_previous, points);
          add_cube_polygons(index, &ntri, points);
        }
      }
    }
  }
  if (ntri == 0) {
    std::printf("ERROR : Number of Polygons = ZERO.\n");
    std::printf("ERROR : Threshold probably too high.\n");
    return -1;
  }
  return 0;
}

}  // namespace lvaxis
