#include "lv_phantom.h"

#include <algorithm>
#include <cmath>

namespace synthetic {

std::array<double, 3> lv_axis(const LvPhantom &p) {
  const double a = p.azimuth_deg * M_PI / 180, e = p.elevation_deg * M_PI / 180;
  // Rows run downwards in the volume, so an upward in-plane component is -row.
  return {std::cos(e) * std::cos(a), -std::cos(e) * std::sin(a), std::sin(e)};
}

std::array<double, 3> lv_cavity_centre(const LvPhantom &p) {
  const auto u = lv_axis(p);
  const double along = (p.long_radius - p.base_cut) / 2;
  return {p.centre[0] + along * u[0], p.centre[1] + along * u[1], p.centre[2] + along * u[2]};
}

std::vector<int16_t> make_lv_volume(const LvPhantom &p) {
  const auto u = lv_axis(p);
  const int n = p.size;
  std::vector<int16_t> v(static_cast<size_t>(n) * n * p.slices, 0);
  for (int z = 0; z < p.slices; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double d[3] = {x - p.centre[0], y - p.centre[1], z - p.centre[2]};
        const double l = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
        const double r = std::sqrt(std::max(0.0, d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - l * l));
        // Distance from the mid-wall surface, in voxels near the surface.
        const double rho = std::hypot(l / p.long_radius, r / p.short_radius);
        const double grad = std::hypot(l / (p.long_radius * p.long_radius), r / (p.short_radius * p.short_radius));
        const double dist = rho > 0 ? (rho - 1) * rho / std::max(grad, 1e-9) : p.short_radius;
        double wall = std::exp(-0.5 * (dist / p.wall_sigma) * (dist / p.wall_sigma));
        // Open base: the wall fades out over two voxels past the base plane.
        const double past = -p.base_cut - l;
        if (past > 0) wall *= std::exp(-0.5 * past * past);
        v[x + static_cast<size_t>(n) * (y + static_cast<size_t>(n) * z)] =
            static_cast<int16_t>(std::lround(p.background + (p.peak - p.background) * wall));
      }
  return v;
}

}  // namespace synthetic
