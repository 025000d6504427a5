/*
 * Measures angles between unit vectors and tests points against triangles. The test projects along
 * the normal's largest component, moves the point to the origin and counts the edges crossing the
 * positive u axis. An odd count means inside.
 */
#include "vec3.h"

#include <cmath>
#include <limits>

namespace lvaxis {

float vec_angle(const vec3 &a, const vec3 &b, int in_degrees) {
  double c = vec_dot(a, b);
  // Rounding can carry the dot product just past 1, where acos returns NaN.
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  const float angle = static_cast<float>(std::acos(c));
  return in_degrees ? static_cast<float>(angle * 180.0 / 3.141592654) : angle;
}

int dominant_axis(float a, float b, float c) {
  const float v[3] = {a, b, c};
  float best = -std::numeric_limits<float>::infinity();
  int index = 0;
  for (int i = 0; i < 3; ++i)
    if (std::fabs(v[i]) > best) {
      best = std::fabs(v[i]);
      index = i;
    }
  return index;
}

int point_in_triangle(const vec3 &p, const vec3 &v0, const vec3 &v1, const vec3 &v2, int /*nverts*/,
                      const vec3 &normal) {
  const int drop = dominant_axis(normal.x, normal.y, normal.z);
  const int ua = drop == 0 ? 1 : 0;
  const int va = drop == 2 ? 1 : 2;
  auto comp = [](const vec3 &v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; };
  const vec3 *verts[3] = {&v0, &v1, &v2};
  float u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = comp(*verts[k], ua) - comp(p, ua);
    v[k] = comp(*verts[k], va) - comp(p, va);
  }
  int crossings = 0;
  for (int k = 0; k < 3; ++k) {
    const int n = (k + 1) % 3;
    // Zero counts as not below, so a vertex lying on the axis is not counted twice.
    const bool below_k = v[k] < 0.0f, below_n = v[n] < 0.0f;
    if (below_k == below_n) continue;
    if (u[k] > 0.0f && u[n] > 0.0f) {
      ++crossings;
    } else if (u[k] > 0.0f || u[n] > 0.0f) {
      // The edge from (2, -1) to (-1, 1) meets the axis at 2 - 3 / 2 = 0.5, a crossing.
      if (u[k] - v[k] * (u[n] - u[k]) / (v[n] - v[k]) > 0.0f) ++crossings;
    }
  }
  return crossings & 1;
}

}  // namespace lvaxis
