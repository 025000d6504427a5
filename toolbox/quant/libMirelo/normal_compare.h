// Shared pieces of the normal-database comparison routines.
#pragma once

#include <cstdint>
#include <string>

namespace mirelo {

// Rows and apical rings of one study half, from a map's header row.
struct HalfGeometry {
  int rows = 0;
  int apical = 0;
};

// Reads the geometry of study 1 or 2 from the header row and checks that it
// fits the half and that level_band can place every row.  Returns an empty
// text when it does.
std::string read_half_geometry(const int16_t *map, int study, HalfGeometry &geometry);

// Restores isolated pixels equal to key in the first rows x 40 columns of a
// target half from the same pixels of the source: first those without a
// horizontal run of three (columns wrap at 40), then those whose pixels above
// and below are both not key.
void despeckle(const int16_t *source, int16_t *target, int16_t key, int rows);

}  // namespace mirelo
