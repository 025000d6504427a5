// The application's choice of sampling geometry on a short-axis stack: which
// slices hold the ventricle, where its axis crosses the slices and how wide
// the wall ring is.  Apex at low slice numbers.
#pragma once

#include <cstdint>
#include <vector>

namespace road {

struct SampleGeometry {
  int first = 0;      // first slice (apex side)
  int end = 0;        // one past the last slice sampled
  float cx = 32, cy = 32;
  int radius = 0;     // mid-wall radius (pixels)
  int limit = 0;      // outer search limit (pixels)
  int centre_slice = 0;  // slice of the apical hemisphere's centre
};

// slices: 64 x 64 images, slice s at word s*4096.  apical_steps: the sampling
// routine's apical step count.  False when no ventricle is found.
bool choose_geometry(const std::vector<int16_t> &stack, int slices, int apical_steps, SampleGeometry &g);

}  // namespace road
