// polar_vw: volume-weighted bull's-eye of one study half.  Each ring's area is
// proportional to the myocardial volume its row stands for, estimated from
// the distances of the sampled maximum-count points to the long axis.
#include <cmath>
#include <string>
#include <vector>

#include "bullseye.h"
#include "guarded_routine.h"
#include "idl_runtime.h"
#include "polar_map.h"
#include "routine_args.h"

namespace mirelo {
namespace {

constexpr double kTwoPi = 6.28318530718;
// Volume of the apical cap below the sampled hemisphere (a sphere of radius 5).
constexpr double kApexCap = 523.5987763;

int refuse(const std::string &why) {
  idl::message(("polar_vw: " + why + ".").c_str());
  return -1;
}

using Grid = std::vector<std::vector<double>>;

// Distance of every sampled point from the long axis (slice rows) or from the
// hemisphere's centre (apical rows), in the unit of the pixel size.
Grid point_distances(const BullseyeHalf &half, const int16_t *points) {
  const double p = half.word(0) / 100.0, q = half.word(1) / 100.0;
  const double cx = half.word(6) / 100.0, cy = half.word(7) / 100.0;
  const int centre_slice = half.word(10) + half.apical - half.rows - 1;
  Grid d(half.rows, std::vector<double>(half.samples));
  for (int k = 0; k < half.rows; ++k)
    for (int j = 0; j < half.samples; ++j) {
      const int16_t *pt = points + 3 * (k * half.samples + j);
      const double dx = (pt[0] - cx) * p, dy = (pt[1] - cy) * p;
      const double dz = k < half.apical ? (pt[2] - centre_slice) * q : 0.0;
      d[k][j] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  return d;
}

// 3 x 3 weighted smoothing (1 2 1 / 2 0 2 / 1 2 1); rows padded with copies
// of the first and last row, columns wrapping.  A value within 1 of its
// neighbours' mean is only nudged towards it, any other replaced by it.
Grid smooth_distances(const Grid &d) {
  const int rows = static_cast<int>(d.size()), n = static_cast<int>(d[0].size());
  static constexpr int kWeight[3][3] = {{1, 2, 1}, {2, 0, 2}, {1, 2, 1}};
  auto at = [&](int r, int c) { return d[r < 0 ? 0 : r >= rows ? rows - 1 : r][((c % n) + n) % n]; };
  Grid out = d;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < n; ++c) {
      double e = 0;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) e += kWeight[dr + 1][dc + 1] * at(r + dr, c + dc);
      const double mean = e / 12, v = d[r][c];
      out[r][c] = std::fabs(v - mean) <= 1 ? (4 * v + e) / 16 : mean;
    }
  return out;
}

// Ring radii (tenths of a pixel) whose areas follow the rows' volumes; the
// outermost is 320.
std::vector<int> volume_radii(const BullseyeHalf &half, const Grid &smoothed) {
  const double q = half.word(1) / 100.0;
  std::vector<double> h(half.rows);
  for (int i = 0; i < half.rows; ++i) {
    double sum = 0;
    for (double v : smoothed[i]) sum += v;
    h[i] = sum / half.samples;
  }
  double m = 0;
  for (int i = 0; i < half.apical; ++i) m += h[i];
  m /= half.apical;
  const double apex = kTwoPi * m * m * 10 + kApexCap;
  double total = apex;
  for (int i = half.apical; i < half.rows; ++i) total += kTwoPi * h[i] * q * 10;
  const double k = 64.0 * 64.0 / (4 * total);

  std::vector<int> radii(half.rows);
  for (int i = 0; i < half.apical; ++i)
    radii[i] = quant::round_nearest((i + 1) * 10 * std::sqrt(k * apex) / half.apical);
  double volume = apex;
  for (int i = half.apical; i < half.rows; ++i) {
    volume += kTwoPi * h[i] * q * 10;
    radii[i] = quant::round_nearest(10 * std::sqrt(k * volume));
  }
  return radii;
}

}  // namespace
}  // namespace mirelo

GUARDED_CALL_EXTERNAL(polar_vw, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace mirelo;
  if (argc != 7) return -1;
  if (!argv[0] || !argv[1] || !argv[2] || !argv[3] || !argv[5] || !argv[6]) return refuse("missing argument");
  const auto *map = static_cast<const int16_t *>(argv[0]);
  const auto *points = static_cast<const int16_t *>(argv[1]);
  auto *image = static_cast<int16_t *>(argv[2]);
  const int study = *static_cast<const int16_t *>(argv[3]) == 1 ? 1 : 2;
  const auto *angle = static_cast<const int16_t *>(argv[5]);
  const auto *distance = static_cast<const int16_t *>(argv[6]);

  const BullseyeHalf half(map, study);
  if (std::string why = half.check(); !why.empty()) return refuse(why);
  if (half.apical < 1 || half.apical > half.rows) return refuse("apical ring count must be 1 to the row count");
  // Positive sizes keep every volume positive, so the radii grow outwards.
  if (half.word(0) <= 0 || half.word(1) <= 0) return refuse("pixel size and slice spacing must be positive");

  const std::vector<int> radii = volume_radii(half, smooth_distances(point_distances(half, points)));
  if (std::string why = check_lookups(angle, distance, half.samples, radii.back()); !why.empty()) return refuse(why);
  paint_bullseye(radii, half, image, distance, angle, half.scale_to_maximum());
  return 0;
}
