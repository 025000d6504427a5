// The two 64 x 64 lookup images the analysis application passes to the
// bull's-eye routines: for every pixel the polar-map column it shows and its
// distance from the image centre (31.5, 31.5) in tenths of a pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace synthetic {

struct BullseyeLookup {
  std::vector<int16_t> angle;     // column 0..n-1
  std::vector<int16_t> distance;  // tenths of a pixel, 320 at the image edge
};

// Column j shows the sampling angle pi/4 + j 2pi/n (counter-clockwise from
// +x, y up), as the sampling routine numbers its columns.
BullseyeLookup make_bullseye_lookup(int samples);

}  // namespace synthetic
