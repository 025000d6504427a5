// find_rr_hh_th: every surface point in coordinates about the long axis.
#include <cstdint>

#include "arguments.h"
#include "guarded_routine.h"
#include "surface.h"

// Fills the rr, hh and th tables for rings 0 to m + 1 and hands back the centre they are measured
// from. The centre must be set before the loop, since about_axis measures each point from it. The
// meaning of rr and hh changes at ring 6: distance from the centre and elevation angle before it,
// distance from the axis and height from it on.
GUARDED_CALL_EXTERNAL(find_rr_hh_th, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace quastrel;
  if (argc < 9) return -1;
  // Argument 1 is not read and may be absent.
  if (!arguments_present(argv, 0, 1) || !arguments_present(argv, 2, 7)) return -1;
  const int m = *static_cast<int16_t *>(argv[8]);
  if (m < kFirstSliceRing - 1) return -1;  // ring 6 gives the centre
  const auto *points = static_cast<const float *>(argv[0]);
  auto *hh = static_cast<float *>(argv[2]);
  auto *rr = static_cast<float *>(argv[3]);
  auto *th = static_cast<float *>(argv[4]);
  auto *centre_out = static_cast<float *>(argv[5]);
  auto point = [&](int ring, int k) { return load(points + 3 * (ring * kRingPoints + k)); };

  AxisFrame frame;
  frame.centre = (point(kFirstSliceRing, 0) + point(kFirstSliceRing, 20)) * 0.5f;
  frame.axis = load(static_cast<const float *>(argv[6]));
  frame.reference = load(static_cast<const float *>(argv[7]));
  store(frame.centre, centre_out);

  for (int j = 0; j < m + 2; ++j)
    for (int k = 0; k < kRingPoints; ++k) {
      const int w = j * kRingPoints + k;
      const AxisCoords a = about_axis(point(j, k), frame);
      // Ring 0 takes its angles from the index, not from its points: k = 10 gives pi / 2.
      if (j == 0) {
        rr[w] = length(a.g);
        hh[w] = -1.5707964f;
        th[w] = k * kTwoPi / kRingPoints;
        continue;
      }
      th[w] = a.angle;
      if (j < kFirstSliceRing) {
        rr[w] = length(a.e);
        hh[w] = elevation(a);
      } else {
        rr[w] = length(a.h);
        hh[w] = a.height;
      }
    }
  return 0;
}
