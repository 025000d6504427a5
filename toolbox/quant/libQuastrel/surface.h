// The left-ventricle surface in coordinates about its long axis, and the
// look-up of the surface cell that a vessel cross-section lies over.
#pragma once

#include "vec3.h"

namespace quastrel {

inline constexpr int kRingPoints = 40;
inline constexpr int kFirstSliceRing = 6;  // rings 1-5 are apical, 6 on are slices
inline constexpr float kTwoPi = 6.283185308f;
inline constexpr float kPi = 3.141592654f;
inline constexpr float kHalfPi = 1.570796327f;

// Centre, axis and reference direction of the axis coordinates.
struct AxisFrame {
  Vec3 centre, axis, reference;
};

// A vector from the centre split into its axial part g and radial part h.
struct AxisCoords {
  Vec3 e, g, h;
  float height = 0;  // g . axis
  float angle = 0;   // about the axis from the reference, 0 to 2 pi
};

AxisCoords about_axis(Vec3 point, const AxisFrame &frame);

// Angle between e and its axial part, less pi / 2: the elevation of e.
float elevation(const AxisCoords &a);

// The rr, hh and th tables of m + 2 rings of 40 points.
struct SurfaceTables {
  int m = 0;
  const float *hh = nullptr, *rr = nullptr, *th = nullptr;
  float at(const float *table, int ring, int k) const { return table[ring * kRingPoints + k]; }
  int last_ring() const { return m + 1; }
};

enum class Side { Elevation, Height, Beyond };

struct Cell {
  Side side = Side::Height;
  int ring = 0;
  int s = 0, s_prev = 0;  // the angular pair (s_prev, s)
  AxisCoords where;
};

Cell find_cell(Vec3 centroid, const SurfaceTables &t, const AxisFrame &frame);

// The surface under a cell: centre + direction * radius, direction radial on
// the height side and from the centre on the elevation side.
Vec3 surface_point(const Cell &cell, const AxisFrame &frame, float radius);

}  // namespace quastrel
