// Iso-surface of the extracted ventricle: the float volume made from the mask
// planes and marching cubes into the module's triangle store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vec3.h"

namespace lvaxis {

// The triangle store: triangle t occupies vertices 3t, 3t+1, 3t+2.  The
// arrays grow by 20000 vertices at a time and keep their capacity between
// surfaces; `count` is emptied before each surface.
struct SurfaceStore {
  std::vector<float> x, y, z;  // size() is the capacity
  int32_t count = 0;
  int32_t capacity = 0;
  vec3 vertex(int32_t v) const { return {x[v], y[v], z[v]}; }
};

SurfaceStore &surface_store();
// Empties the store and gives back its arrays (start of a call).
void reset_surface_store();

// Float volume from the mask planes (planes[z][row][column]); rows run
// upwards: value (x, y, z) is planes[z][R-1-y][x].  0, or -1 when no memory.
int get_data(std::vector<float> &volume, int C, int R, int S, uint8_t ***planes);
void data_min_max(const std::vector<float> &volume, int C, int R, int S, float *max, float *min);

// Marching cubes over the whole volume; 0 when a triangle was made, else -1.
int iso_surface(const std::vector<float> &volume, int C, int R, int S, double threshold);

void cube_index(const float *volume, int i, int j, int k, int C, int R, double threshold, int *index, float corner[8]);
void edge_points(int index, int i, int j, int k, const float offset[3], double threshold, const float corner[8],
                 vec3 points[13]);
void add_cube_polygons(int index, int *ntri, const vec3 points[13]);
int add_polygon(const vec3 &p0, const vec3 &p1, const vec3 &p2);
int vert_alloc(std::size_t bytes);

}  // namespace lvaxis
