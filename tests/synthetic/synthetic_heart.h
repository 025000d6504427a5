// A synthetic left ventricle as a short-axis slice stack: a cylinder of
// myocardium closed by a hemispherical apex, with an optional cold sector.
// Used by the tests and by the main job's bundled default study.
#pragma once

#include <cstdint>
#include <vector>

namespace synthetic {

struct Ventricle {
  int slices = 24;             // stack depth
  float cx = 32, cy = 32;      // long axis position (pixels)
  float apex_centre = 14;      // slice of the hemisphere's centre
  float wall_radius = 12;      // mid-wall radius (pixels; slices = pixels)
  float wall_sigma = 1.5f;     // Gaussian wall profile
  int peak = 1000;             // counts at mid-wall
  // Cold sector: angles (degrees, counter-clockwise from +x with y up) and
  // slices; counts there are scaled by cold_factor.
  float cold_from_deg = 0, cold_to_deg = 0;
  int cold_first_slice = 0, cold_last_slice = -1;
  float cold_factor = 0.3f;
};

// 64 x 64 x slices 16-bit counts, slice s at words s*4096.
std::vector<int16_t> make_stack(const Ventricle &v);

}  // namespace synthetic
