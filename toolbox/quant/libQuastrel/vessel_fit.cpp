// The vessel cross-sections against the surface: compute_new_center moves
// each onto it, compute_mar_map also marks the cells they cover, get_cost
// measures how far they lie from it.  A cross-section is 16 consecutive
// points; a last partial group is left alone.
#include <cstdint>

#include "arguments.h"
#include "guarded_routine.h"
#include "surface.h"

namespace quastrel {
namespace {

constexpr int kGroup = 16;

struct VesselCall {
  SurfaceTables tables;
  AxisFrame frame;
  float *points = nullptr;
  int groups = 0;
};

// Arguments 0-5 (m, points, count, hh, rr, th) and the centre, axis and
// reference from argument `frame_at` on.  False when the call must be refused.
bool read_vessel_call(int argc, void *argv[], int needed, int frame_at, VesselCall &call) {
  if (argc < needed || !arguments_present(argv, 0, needed)) return false;
  const int m = *static_cast<int16_t *>(argv[0]);
  const int count = *static_cast<int16_t *>(argv[2]);
  if (m < kFirstSliceRing - 1 || count < 0) return false;
  call.tables = {m, static_cast<const float *>(argv[3]), static_cast<const float *>(argv[4]),
                 static_cast<const float *>(argv[5])};
  call.points = static_cast<float *>(argv[1]);
  call.groups = count / kGroup;
  call.frame.centre = load(static_cast<const float *>(argv[frame_at]));
  call.frame.axis = load(static_cast<const float *>(argv[frame_at + 1]));
  call.frame.reference = load(static_cast<const float *>(argv[frame_at + 2]));
  return true;
}

Vec3 centroid(const float *group) {
  Vec3 sum;
  for (int q = 0; q < kGroup; ++q) sum = sum + load(group + 3 * q);
  return sum * (1.0f / kGroup);
}

// Mean radius of the cell's four corners, one beyond the surface; beyond the
// last ring the mean of its two points, on it.
float fitted_radius(const Cell &c, const SurfaceTables &t) {
  if (c.side == Side::Beyond) return (t.at(t.rr, c.ring, c.s) + t.at(t.rr, c.ring, c.s_prev)) / 2;
  return (t.at(t.rr, c.ring, c.s) + t.at(t.rr, c.ring + 1, c.s) + t.at(t.rr, c.ring, c.s_prev) +
          t.at(t.rr, c.ring + 1, c.s_prev)) / 4 + 1;
}

// Moves the group so that its centroid lies on the fitted radius; returns the
// cell it lies over.
Cell move_onto_surface(float *group, const VesselCall &call) {
  const Vec3 old_centre = centroid(group);
  const Cell cell = find_cell(old_centre, call.tables, call.frame);
  const Vec3 shift = surface_point(cell, call.frame, fitted_radius(cell, call.tables)) - old_centre;
  for (int q = 0; q < kGroup; ++q) store(load(group + 3 * q) + shift, group + 3 * q);
  return cell;
}

}  // namespace
}  // namespace quastrel

using namespace quastrel;

GUARDED_CALL_EXTERNAL(compute_new_center, -1, idl::message)(int32_t argc, void *argv[]) {
  VesselCall call;
  if (!read_vessel_call(argc, argv, 9, 6, call)) return -1;
  for (int v = 0; v < call.groups; ++v) move_onto_surface(call.points + 3 * kGroup * v, call);
  return call.groups * kGroup;
}

GUARDED_CALL_EXTERNAL(compute_mar_map, -1, idl::message)(int32_t argc, void *argv[]) {
  VesselCall call;
  if (!read_vessel_call(argc, argv, 11, 8, call)) return -1;
  auto *marks = static_cast<int16_t *>(argv[6]);
  const auto *flags = static_cast<const uint8_t *>(argv[7]);
  for (int v = 0; v < call.groups; ++v) {
    const Cell cell = move_onto_surface(call.points + 3 * kGroup * v, call);
    if (cell.side == Side::Beyond) continue;
    const int16_t mark = flags[3 * kGroup * v] != 0 ? 20 : 10;
    marks[cell.ring * 64 + cell.s] = mark;
    if (cell.side == Side::Elevation && cell.ring == 0)
      for (int k = 0; k < kRingPoints; ++k) marks[k] = mark;
  }
  return call.groups * kGroup;
}

GUARDED_CALL_EXTERNAL(get_cost, -1, idl::message)(int32_t argc, void *argv[]) {
  VesselCall call;
  if (!read_vessel_call(argc, argv, 10, 6, call)) return -1;
  float cost = 0;
  for (int v = 0; v < call.groups; ++v) {
    const Vec3 c = centroid(call.points + 3 * kGroup * v);
    const Cell cell = find_cell(c, call.tables, call.frame);
    const Vec3 on_surface = surface_point(cell, call.frame, call.tables.at(call.tables.rr, cell.ring, cell.s));
    cost += length(c - on_surface);
  }
  *static_cast<float *>(argv[9]) = cost;
  return 0;
}
