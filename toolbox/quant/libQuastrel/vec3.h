// Single-precision three-vectors as the IDL application passes them.
#pragma once

#include <cmath>

namespace quastrel {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }

// Unit vector along a; the zero vector (no direction) stays zero instead of
// turning into NaN.
inline Vec3 normalise(Vec3 a) {
  const float l = length(a);
  return l > 0 ? a * (1 / l) : Vec3{};
}

inline Vec3 load(const float *p) { return {p[0], p[1], p[2]}; }
inline void store(Vec3 v, float *p) {
  p[0] = v.x;
  p[1] = v.y;
  p[2] = v.z;
}

}  // namespace quastrel
