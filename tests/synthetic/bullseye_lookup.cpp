/*
 * Fills both images in one pass, turning each pixel's offset from the centre into a rounded
 * distance and column.
 */
#include "bullseye_lookup.h"

#include <cmath>

namespace synthetic {

BullseyeLookup make_bullseye_lookup(int samples) {
  BullseyeLookup l{std::vector<int16_t>(4096), std::vector<int16_t>(4096)};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const double dx = x - 31.5, dy = 31.5 - y;
      l.distance[y * 64 + x] = static_cast<int16_t>(std::lround(10 * std::hypot(dx, dy)));
      double turns = (std::atan2(dy, dx) - M_PI / 4) / (2 * M_PI);
      turns -= std::floor(turns);
      // Rounding can reach samples itself: 0.99 turns of 40 gives 40, which the remainder returns
      // to column 0.
      l.angle[y * 64 + x] = static_cast<int16_t>(std::lround(turns * samples) % samples);
    }
  return l;
}

}  // namespace synthetic
