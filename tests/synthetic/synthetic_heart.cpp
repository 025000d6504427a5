/*
 * Computes each voxel's counts from its distance to the mid-wall surface, then scales those inside
 * the cold sector.
 */
#include "synthetic_heart.h"

#include <cmath>

namespace synthetic {

std::vector<int16_t> make_stack(const Ventricle &v) {
  std::vector<int16_t> stack(static_cast<size_t>(v.slices) * 4096, 0);
  for (int z = 0; z < v.slices; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const double dx = x - v.cx, dy = v.cy - y;
        const double rho = std::hypot(dx, dy);
        // Below apex_centre the distance includes depth, which closes the shell: by default the
        // on-axis peak is at slice 14 - 12 = 2.
        const double d = z >= v.apex_centre ? rho : std::hypot(rho, z - v.apex_centre);
        const double e = (d - v.wall_radius) / v.wall_sigma;
        double counts = v.peak * std::exp(-0.5 * e * e);
        double deg = std::atan2(dy, dx) * 180.0 / M_PI;
        // Angles become 0 to 360, so -90 is 270.
        if (deg < 0) deg += 360;
        if (z >= v.cold_first_slice && z <= v.cold_last_slice && deg >= v.cold_from_deg && deg < v.cold_to_deg)
          counts *= v.cold_factor;
        stack[static_cast<size_t>(z) * 4096 + y * 64 + x] = static_cast<int16_t>(std::lround(counts));
      }
  return stack;
}

}  // namespace synthetic
