// Boxes and sums of byte planes.
#include "lv_planes.h"

namespace lvaxis {

Box slice_bbox(uint8_t ***planes, int N, int slice) {
  uint8_t **p = planes[slice];
  // The box starts inverted, so a slice with nothing set inside its one-pixel border comes back
  // with r1 < r0 (for N > 1), which max_area_slice counts as area 0.
  Box b{N - 1, 0, N - 1, 0};
  for (int r = 1; r <= N - 2; ++r)
    for (int c = 1; c <= N - 2; ++c)
      if (p[r][c]) {
        if (r < b.r0) b.r0 = r;
        if (r > b.r1) b.r1 = r;
        if (c < b.c0) b.c0 = c;
        if (c > b.c1) b.c1 = c;
      }
  return b;
}

int max_sum_slice(uint8_t ***planes, int S, int N, std::vector<double> &sums) {
  int best = 0;
  for (int s = 0; s < S; ++s) {
    double sum = 0;
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) sum += planes[s][r][c];
    sums[s] += sum;
    // The strict comparison keeps the earliest slice among equal sums.
    if (sums[s] > sums[best]) best = s;
  }
  return best;
}

int max_area_slice(uint8_t ***planes, int S, int N, const std::vector<double> &sums, int reference, Box *box) {
  int best = reference;
  long best_area = -1;
  for (int s = 0; s < S; ++s) {
    if (!(sums[s] > 0.5 * sums[reference])) continue;
    const Box b = slice_bbox(planes, N, s);
    const long area = b.r1 >= b.r0 ? long(b.r1 - b.r0 + 1) * (b.c1 - b.c0 + 1) : 0;
    if (area > best_area) {
      best_area = area;
      best = s;
      *box = b;
    }
  }
  // Reached when no slice passes the half-sum test, as when all sums are 0 (0 > 0 fails); best is
  // then still the reference.
  if (best_area < 0) *box = slice_bbox(planes, N, best);
  return best;
}

}  // namespace lvaxis
