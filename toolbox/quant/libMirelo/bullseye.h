// Painting one study half of a polar map as a 64 x 64 bull's-eye: row i of
// the half becomes ring i, column a the angular position the angle lookup
// names for a pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirelo {

// One study half and its geometry from the header row.
struct BullseyeHalf {
  const int16_t *map = nullptr;
  const int16_t *values = nullptr;  // row 0 of the half
  int study = 1;
  int rows = 0;
  int apical = 0;
  int samples = 0;

  BullseyeHalf(const int16_t *polar_map, int study_number);
  int word(int w) const;  // the study's header word w (study 2: w + 18)
  // Empty when rows and samples per row fit the half.
  std::string check() const;
  // Header word 16 over the largest value of the half; 1.0 when the half has
  // no value above 0, where the factor is undefined.
  double scale_to_maximum() const;
};

// Empty when every pixel within `outermost` (tenths of a pixel) names a
// column below `samples` and no distance is negative.
std::string check_lookups(const int16_t *angle, const int16_t *distance, int samples, int outermost);

// Pixel p within the outermost radius becomes (s * value of ring i, column
// angle[p]) + 0.5 truncated, ring i the first with distance[p] <= radii[i];
// pixels beyond it are left as they are.
void paint_bullseye(const std::vector<int> &radii, const BullseyeHalf &half, int16_t *image, const int16_t *distance,
                    const int16_t *angle, double s);

}  // namespace mirelo
