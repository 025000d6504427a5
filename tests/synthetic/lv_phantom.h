// A synthetic left ventricle in a transaxial volume: a blurred prolate shell
// of myocardium, truncated at an open base, with its long axis at known angles
// and its centre anywhere in the volume.  Used by the axis-finder tests and
// the main job.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace synthetic {

struct LvPhantom {
  int size = 64;                // columns = rows
  int slices = 64;
  // Long-axis direction, in the axis finder's convention: azimuth in the
  // slice plane from +column towards -row (rows run downwards), elevation
  // towards +slice.
  float azimuth_deg = 30, elevation_deg = 20;
  std::array<float, 3> centre{34, 30, 33};  // ellipsoid centre (column, row, slice)
  float long_radius = 17;       // mid-wall, centre to apex
  float short_radius = 10;      // mid-wall
  float wall_sigma = 1.6f;      // Gaussian wall profile
  float base_cut = 8;           // base plane this far from the centre, away from the apex
  int peak = 1200;
  int background = 40;
};

// slices x size x size 16-bit counts, voxel (x, y, z) at x + size*(y + size*z).
std::vector<int16_t> make_lv_volume(const LvPhantom &p);

// Unit long-axis direction (column, row, slice), pointing to the apex.
std::array<double, 3> lv_axis(const LvPhantom &p);
// Centre of the cavity: half-way between the base plane and the apex.
std::array<double, 3> lv_cavity_centre(const LvPhantom &p);

}  // namespace synthetic
