// Three-component single-precision vectors of the axis module.
#pragma once

namespace lvaxis {

struct vec3 {
  float x, y, z;
};

vec3 vec_add(const vec3 &a, const vec3 &b);
vec3 vec_sub(const vec3 &a, const vec3 &b);
vec3 vec_scale(const vec3 &a, double s);
vec3 vec_negate(const vec3 &a);
float vec_dot(const vec3 &a, const vec3 &b);
float vec_length(const vec3 &a);
vec3 vec_unit(const vec3 &a);
vec3 vec_cross(const vec3 &a, const vec3 &b);
// Angle between unit vectors (radians, or degrees when in_degrees != 0).
float vec_angle(const vec3 &a, const vec3 &b, int in_degrees);

// Index 0..2 of the component with the largest magnitude (first on ties).
int dominant_axis(float a, float b, float c);

// 1 when p lies inside the triangle (v0, v1, v2) whose plane has the given
// normal, tested in the projection that drops the normal's dominant axis.
int point_in_triangle(const vec3 &p, const vec3 &v0, const vec3 &v1, const vec3 &v2, int nverts, const vec3 &normal);

}  // namespace lvaxis
