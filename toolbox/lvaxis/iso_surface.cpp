// Marching cubes into the module's triangle store.
#include "iso_surface.h"

#include <cstdio>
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

void cube_index(const float *volume, int i, int j, int k, int C, int R, double threshold, int *index,
                float corner[8]) {
  const std::size_t row = static_cast<std::size_t>(C), slice = row * R;
  const float *base = volume + i + row * j + slice * k;
  corner[0] = base[0];
  corner[1] = base[1];
  corner[2] = base[row + 1];
  corner[3] = base[row];
  corner[4] = base[slice];
  corner[5] = base[slice + 1];
  corner[6] = base[slice + row + 1];
  corner[7] = base[slice + row];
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

int iso_surface(const std::vector<float> &volume, int C, int R, int S, double threshold) {
  const float offset[3] = {-C / 2.0f, -R / 2.0f, -S / 2.0f};
  int ntri = 0;
  if (C >= 2 && R >= 2 && S >= 2 && volume.size() >= static_cast<std::size_t>(C) * R * S) {
    float corner[8];
    vec3 points[13];
    for (int k = 0; k <= S - 2; ++k)
      for (int j = 0; j <= R - 2; ++j)
        for (int i = 0; i <= C - 2; ++i) {
          int index;
          cube_index(volume.data(), i, j, k, C, R, threshold, &index, corner);
          if (index == 0) continue;
          edge_points(index, i, j, k, offset, threshold, corner, points);
          add_cube_polygons(index, &ntri, points);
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
