/*
 * Splits a point into axial and radial parts about the long axis, then finds the table cell it
 * falls in and the surface point there. The angular pair is chosen first, because the ring
 * searches read hh in column s. Below the centre hh is compared as an angle, otherwise as a
 * height.
 */
#include "surface.h"

#include <algorithm>
#include <cmath>

namespace quastrel {

AxisCoords about_axis(Vec3 point, const AxisFrame &frame) {
  AxisCoords a;
  const Vec3 c = frame.axis, d = frame.reference;
  a.e = point - frame.centre;
  a.g = c * dot(c, a.e);
  a.h = a.e - a.g;
  a.height = dot(a.g, c);
  // Rounding can push the cosine just past 1, where acos gives NaN.
  float theta = std::acos(std::clamp(dot(normalise(a.h), d), -1.0f, 1.0f));
  // With axis z and reference x, a point on -y keeps pi / 2, while one on +y becomes 3 pi / 2.
  if (dot(cross(a.h, d), c) < 0) theta = kTwoPi - theta;
  if (std::fabs(theta - kTwoPi) < 0.01f) theta = 0;
  a.angle = theta;
  return a;
}

float elevation(const AxisCoords &a) {
  return std::acos(std::clamp(dot(normalise(a.e), normalise(a.g)), -1.0f, 1.0f)) - kHalfPi;
}

namespace {

// True when angle lies between the two th values, inclusive; across the
// 0 / 2 pi seam the smaller value is taken one turn on.
bool between(float angle, float t1, float t2) {
  if (std::fabs(t1 - t2) > kPi) (t1 < t2 ? t1 : t2) += kTwoPi;
  return std::min(t1, t2) <= angle && angle <= std::max(t1, t2);
}

// Pairs (38, 39), (37, 38), ..., (0, 1), (39, 0) of ring 6; the first that
// holds the angle wins.  With none, the pair (39, 0).
void angular_pair(float angle, const SurfaceTables &t, Cell &cell) {
  const float *ring = t.th + kFirstSliceRing * kRingPoints;
  cell.s = 0;
  cell.s_prev = kRingPoints - 1;
  for (int a = kRingPoints - 2; a >= 0; --a)
    if (between(angle, ring[a], ring[a + 1])) {
      cell.s = a + 1;
      cell.s_prev = a;
      return;
    }
}

// An angle below ring 0's entry still gets ring 0; one that no interval holds gets 5.
int elevation_ring(float alpha, const SurfaceTables &t, int s) {
  if (t.at(t.hh, 0, s) > alpha) return 0;
  for (int i = 0; i <= 5; ++i)
    if (t.at(t.hh, i, s) <= alpha && alpha < t.at(t.hh, i + 1, s)) return i;
  return 5;
}

int height_ring(float height, const SurfaceTables &t, int s) {
  // Starting at m keeps i + 1 within the last ring, m + 1.
  for (int i = t.m; i >= 5; --i)
    if (t.at(t.hh, i, s) <= height && height < t.at(t.hh, i + 1, s)) return i;
  return 5;
}

}  // namespace

Cell find_cell(Vec3 centroid, const SurfaceTables &t, const AxisFrame &frame) {
  Cell cell;
  cell.where = about_axis(centroid, frame);
  angular_pair(cell.where.angle, t, cell);
  if (cell.where.height < 0) {
    cell.side = Side::Elevation;
    cell.ring = elevation_ring(elevation(cell.where), t, cell.s);
  } else if (cell.where.height > t.at(t.hh, t.last_ring(), cell.s)) {
    cell.side = Side::Beyond;
    cell.ring = t.last_ring();
  } else {
    cell.side = Side::Height;
    cell.ring = height_ring(cell.where.height, t, cell.s);
  }
  return cell;
}

Vec3 surface_point(const Cell &cell, const AxisFrame &frame, float radius) {
  // Side::Beyond takes the radial path below too, so its point keeps its own height.
  if (cell.side == Side::Elevation) return frame.centre + normalise(cell.where.e) * radius;
  return frame.centre + cell.where.g + normalise(cell.where.h) * radius;
}

}  // namespace quastrel
