// Three-component single-precision vectors of the axis module.
#pragma once

#include <cmath>

namespace lvaxis {

struct vec3 {
  float x, y, z;
};

// Inline: the ray casts call these tens of millions of times.
inline vec3 vec_add(const vec3 &a, const vec3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline vec3 vec_sub(const vec3 &a, const vec3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline vec3 vec_scale(const vec3 &a, double s) {
  return {static_cast<float>(a.x * s), static_cast<float>(a.y * s), static_cast<float>(a.z * s)};
}
inline vec3 vec_negate(const vec3 &a) { return {a.x * -1.0f, a.y * -1.0f, a.z * -1.0f}; }
inline float vec_dot(const vec3 &a, const vec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float vec_length(const vec3 &a) { return std::sqrt(vec_dot(a, a)); }
// Each component divided by the length (rounded to single precision first).
inline vec3 vec_unit(const vec3 &a) {
  const float len = vec_length(a);
  return {a.x / len, a.y / len, a.z / len};
}
inline vec3 vec_cross(const vec3 &a, const vec3 &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// Angle between unit vectors (radians, or degrees when in_degrees != 0).
float vec_angle(const vec3 &a, const vec3 &b, int in_degrees);

// Index 0..2 of the component with the largest magnitude (first on ties).
int dominant_axis(float a, float b, float c);

// 1 when p lies inside the triangle (v0, v1, v2) whose plane has the given
// normal, tested in the projection that drops the normal's dominant axis.
int point_in_triangle(const vec3 &p, const vec3 &v0, const vec3 &v1, const vec3 &v2, int nverts, const vec3 &normal);

}  // namespace lvaxis
