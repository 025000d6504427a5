// Bresenham's digital line.
#include <cstdlib>

#include "find_lv_axis.h"

namespace lvaxis {

// Number of points line_points writes for the same ends, both included. The 64-bit arithmetic
// keeps the difference of two int coordinates from overflowing.
int64_t line_point_count(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
  return (dx > dy ? dx : dy) + 1;
}

// points must hold two values, x then y, for each of the major + 1 points.
int line_points(int x0, int y0, int x1, int y1, int32_t *points) {
  const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
  const bool x_major = dx >= dy;
  const int major = x_major ? dx : dy, minor = x_major ? dy : dx;
  int x = x0, y = y0;
  // The sign of err decides when the minor axis steps. From (0,0) to (5,2) it starts at -1 and y
  // steps after x = 1 and x = 3.
  int err = 2 * minor - major;
  for (int i = 0; i <= major; ++i) {
    points[2 * i] = x;
    points[2 * i + 1] = y;
    if (i == major) break;
    if (err >= 0) {
      if (x_major)
        y += sy;
      else
        x += sx;
      err += 2 * minor - 2 * major;
    } else {
      err += 2 * minor;
    }
    if (x_major)
      x += sx;
    else
      y += sy;
  }
  return major + 1;
}

}  // namespace lvaxis
