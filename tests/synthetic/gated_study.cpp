/*
 * Computes the study voxel by voxel: make_volume turns each offset from the ventricle centre back
 * into the ventricle's frame, then combines wall profile, defect and background into counts.
 * reslice_matrix serves both this placement and axis_angles, so the expected axis follows the
 * design's angles. short_axis_stack expects a volume that has already been resliced.
 */
#include "gated_study.h"

#include <cmath>

namespace synthetic {

namespace {

constexpr double kDeg = M_PI / 180.0;

// Position of a voxel in the ventricle's frame: offset along the long axis
// (apex side negative) and the short-axis image offsets (column, row down).
struct HeartPoint {
  double axial, col, row;
};

// fmod keeps the sign of its argument, so -30 needs the added turn to become 330.
double wrap_deg(double deg) {
  deg = std::fmod(deg, 360.0);
  return deg < 0 ? deg + 360.0 : deg;
}

}  // namespace

std::array<std::array<double, 3>, 3> reslice_matrix(double a_deg, double b_deg) {
  const double ca = std::cos(a_deg * kDeg), sa = std::sin(a_deg * kDeg);
  const double cb = std::cos(b_deg * kDeg), sb = std::sin(b_deg * kDeg);
  return {{{ca, sa, 0}, {-sa * cb, ca * cb, sb}, {sa * sb, -ca * sb, cb}}};
}

// Takes both angles from absolute values and then sets their signs by quadrant. The default design
// (50, 30) gives about 45.9 and 22.5.
std::array<double, 2> axis_angles(const StudyDesign &d) {
  const auto m = reslice_matrix(d.angle_a_deg, d.angle_b_deg);
  // The resliced column axis in study coordinates, rows turned upwards.
  const double d0 = m[0][0], d1 = -m[1][0], d2 = m[2][0];
  double a1 = std::atan(std::fabs(d1) / std::fabs(d0)) / kDeg;
  double a2 = std::atan(std::fabs(d2) / std::hypot(d0, d1)) / kDeg;
  if (d0 * d1 < 0) a1 = -a1;
  if ((d0 > 0 && d1 > 0 && d2 < 0) || (d0 < 0 && d1 < 0 && d2 > 0)) a2 = -a2;
  return {a1, a2};
}

// By default -3 - 9 = -12, so a defect reaching 14 from the apex ends at axial position 2.
double apex_position(const StudyDesign &d) { return d.sphere_centre - d.wall_radius; }

bool in_defect(const StudyDesign &d, double angle_deg, double from_apex) {
  const double a = wrap_deg(angle_deg);
  const double lo = wrap_deg(d.defect_from_deg), hi = wrap_deg(d.defect_to_deg);
  // When the range passes through 0, lo exceeds hi and either side suffices: 330 to 30 accepts 350
  // and 10.
  const bool in_angle = lo <= hi ? (a >= lo && a <= hi) : (a >= lo || a <= hi);
  return in_angle && from_apex >= d.defect_from_apex && from_apex <= d.defect_to_apex;
}

std::vector<int16_t> make_volume(const StudyDesign &d, Phase phase, int frame) {
  const int n = d.size;
  const auto m = reslice_matrix(d.angle_a_deg, d.angle_b_deg);
  const double body_radius = 0.45 * n;
  std::vector<int16_t> volume(static_cast<size_t>(n) * n * n, 0);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double p[3] = {i - d.centre[0], j - d.centre[1], k - d.centre[2]};
        // The matrix is orthonormal: its transpose turns study offsets back.
        HeartPoint h{};
        h.axial = m[0][0] * p[0] + m[1][0] * p[1] + m[2][0] * p[2];
        h.row = m[0][1] * p[0] + m[1][1] * p[1] + m[2][1] * p[2];
        h.col = m[0][2] * p[0] + m[1][2] * p[1] + m[2][2] * p[2];

        const double rho = std::hypot(h.col, h.row);
        // A cylinder towards the base and a hemisphere towards the apex; both give rho at the
        // seam, so the wall has no step.
        const double dist = h.axial >= d.sphere_centre ? rho : std::hypot(rho, h.axial - d.sphere_centre);
        const double e = (dist - d.wall_radius) / d.wall_sigma;
        double wall = std::exp(-0.5 * e * e);
        if (h.axial > d.base) {
          const double f = h.axial - d.base;
          wall *= std::exp(-0.5 * f * f);
        }
        const double angle = std::atan2(-h.row, h.col) / kDeg;
        const bool defect = in_defect(d, angle, h.axial - apex_position(d));
        const bool cold = defect && (phase == Phase::stress || !d.reversible);
        double uptake = d.peak * (cold ? d.defect_factor : 1.0);
        if (frame >= 0) {
          const double t = cold ? d.defect_thickening : d.thickening;
          // Frame 0 leaves the uptake unchanged; frame 4 of 8 reaches the full increase, 1000 to
          // 1400 counts in normal wall.
          uptake *= 1.0 + t * 0.5 * (1.0 - std::cos(2.0 * M_PI * frame / d.frames));
        }
        double counts = uptake * wall;
        // The factor 1.3 flattens the body to an ellipse: 28.8 voxels half width, about 22 half
        // height for size 64.
        const double bx = i - 0.5 * n, by = (j - 0.5 * n) * 1.3, bz = k - 0.5 * n;
        if (std::sqrt(bx * bx + by * by) < body_radius && std::fabs(bz) < body_radius) counts += d.background;
        volume[i + static_cast<size_t>(n) * j + static_cast<size_t>(n) * n * k] =
            static_cast<int16_t>(std::lround(counts));
      }
  return volume;
}

std::vector<int16_t> short_axis_stack(const std::vector<int16_t> &resliced, int size) {
  const size_t n = static_cast<size_t>(size);
  std::vector<int16_t> stack(n * 4096, 0);
  // A larger volume would overrun the 64 x 64 images, a short one the input; both give an all-zero
  // stack.
  if (size > 64 || resliced.size() < n * n * n) return stack;
  for (size_t s = 0; s < n; ++s)
    for (size_t y = 0; y < n; ++y)
      for (size_t x = 0; x < n; ++x) stack[s * 4096 + y * 64 + x] = resliced[s + n * y + n * n * x];
  return stack;
}

}  // namespace synthetic
