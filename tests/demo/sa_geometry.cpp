#include "sa_geometry.h"

#include <algorithm>
#include <cmath>

namespace road {

namespace {

int pixel(const std::vector<int16_t> &stack, int s, int x, int y) { return stack[s * 4096 + y * 64 + x]; }

}  // namespace

bool choose_geometry(const std::vector<int16_t> &stack, int slices, int apical_steps, SampleGeometry &g) {
  if (slices <= 0 || stack.size() < static_cast<size_t>(slices) * 4096) return false;
  std::vector<int> peak(slices, 0);
  int top = 0;
  for (int s = 0; s < slices; ++s) {
    peak[s] = *std::max_element(stack.begin() + s * 4096, stack.begin() + (s + 1) * 4096);
    top = std::max(top, peak[s]);
  }
  if (top <= 0) return false;
  // The ventricle: slices whose brightest pixel reaches half the study's
  // maximum; the base ends where the valve plane lowers the counts.
  int first = 0;
  while (first < slices && peak[first] * 2 < top) ++first;
  if (first == slices) return false;
  // Past the apical slices, whose counts still rise, the body of the
  // ventricle stays near the maximum up to the base.
  int last = first;
  while (last + 1 < slices && peak[last] * 10 < top * 9 && peak[last + 1] >= peak[last]) ++last;
  while (last + 1 < slices && peak[last + 1] * 10 >= top * 9) ++last;

  // Axis position and wall radius on the mid-ventricular slice.
  const int mid = (first + last + 1) / 2;
  // The wall ring's extent above a quarter of the slice's maximum: a cold
  // segment still lies above it, so the centre is not pulled away from it.
  int x0 = 64, x1 = -1, y0 = 64, y1 = -1;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if (pixel(stack, mid, x, y) * 4 >= peak[mid])
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  if (x1 < 0) return false;
  g.cx = static_cast<float>((x0 + x1) / 2.0);
  g.cy = static_cast<float>((y0 + y1) / 2.0);
  double radii = 0;
  const int rays = 36;
  for (int k = 0; k < rays; ++k) {
    const double phi = 2 * M_PI * k / rays;
    double best_r = 0;
    int best = -1;
    for (double r = 1; r < 28; r += 0.5) {
      const int x = static_cast<int>(std::lround(g.cx + r * std::cos(phi)));
      const int y = static_cast<int>(std::lround(g.cy - r * std::sin(phi)));
      if (x < 0 || y < 0 || x > 63 || y > 63) break;
      if (pixel(stack, mid, x, y) > best) best = pixel(stack, mid, x, y), best_r = r;
    }
    radii += best_r;
  }
  g.radius = static_cast<int>(std::lround(radii / rays));
  const int room = static_cast<int>(std::floor(63.5 - std::max(g.cx, g.cy)));
  g.limit = std::min(g.radius + 6, room);
  if (g.radius < 2 || g.limit <= g.radius / 2) return false;

  // Equal pixel size and slice spacing: the hemisphere's centre lies one
  // radius beyond the slice before the first.  A study half has at most 31 rows.
  g.first = first;
  g.centre_slice = std::min(g.radius + first - 1, last);
  g.end = std::min({last + 1, slices, g.centre_slice + 31 - apical_steps});
  return g.end > g.centre_slice;
}

}  // namespace road
