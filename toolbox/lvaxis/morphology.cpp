// Erosion and dilation of a byte plane by a small square block.
#include <cstddef>
#include <vector>

#include "lv_planes.h"

namespace lvaxis {

std::vector<uint8_t> square_element(int side) { return std::vector<uint8_t>(static_cast<std::size_t>(side) * side, 255); }

// A pixel survives only when the whole block below and to the right of it is set. With side 3, a
// lone 3 x 3 block at (4,4) shrinks to the pixel (4,4).
void erode(uint8_t **plane, int rows, int cols, const std::vector<uint8_t> &element, int side) {
  // Results go to a separate buffer, because later pixels still have to test the original plane.
  std::vector<uint8_t> out(static_cast<std::size_t>(rows) * cols, 0);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      // A block reaching past the last row or column fails, so the last side - 1 rows and columns
      // become 0.
      bool all = i + side <= rows && j + side <= cols;
      for (int a = 0; all && a < side; ++a)
        for (int b = 0; all && b < side; ++b)
          if (element[a * side + b] && !plane[i + a][j + b]) all = false;
      out[static_cast<std::size_t>(i) * cols + j] = all ? 255 : 0;
    }
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) plane[i][j] = out[static_cast<std::size_t>(i) * cols + j];
}

// Each set pixel spreads down and right, clipped at the plane's edge. After erode with the same
// element this restores blocks in place: (4,4) grows back to 4..6 both ways.
void dilate(uint8_t **plane, int rows, int cols, const std::vector<uint8_t> &element, int side) {
  std::vector<uint8_t> out(static_cast<std::size_t>(rows) * cols, 0);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      if (!plane[i][j]) continue;
      for (int a = 0; a < side && i + a < rows; ++a)
        for (int b = 0; b < side && j + b < cols; ++b)
          if (element[a * side + b]) out[static_cast<std::size_t>(i + a) * cols + j + b] = 255;
    }
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) plane[i][j] = out[static_cast<std::size_t>(i) * cols + j];
}

}  // namespace lvaxis
