// Connected regions of the zero pixels of a polar-map half.
#pragma once

#include <cstdint>

namespace mirelo {

inline constexpr int kLabelRows = 32;
inline constexpr int kLabelColumns = 64;

struct RegionLabels {
  int rows = 0;
  int columns = 0;
  int count = 0;  // regions found; labels run 1..count, 0 outside regions
  int label[kLabelRows][kLabelColumns] = {};
};

// Labels the pixels equal to 0 in the first rows x columns of a half (row
// stride 64).  Pixels touching at a side or corner belong to one region, and
// the last column touches the first (angles wrap); rows do not wrap.
// Regions are numbered in the order of their first pixel, row by row.
void label_regions(const int16_t *half, int rows, int columns, RegionLabels &out);

}  // namespace mirelo
