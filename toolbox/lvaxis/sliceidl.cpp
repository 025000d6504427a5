// sliceidl: oblique reslice of an N x N x S volume of 16-bit values by two
// angles about a centre, with trilinear interpolation.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "guarded_routine.h"

namespace {

// Truncation toward zero of a sample position, and whether it lies in 0..limit.
// Positions are tested before conversion so that huge or non-finite centres
// cannot overflow the integer.
bool cell(float p, int limit, int *index) {
  if (!(p > -1.0f) || !(p < static_cast<float>(limit) + 1.0f)) return false;
  *index = static_cast<int>(p);
  return *index >= 0 && *index <= limit;
}

}  // namespace

GUARDED_CALL_EXTERNAL(sliceidl, -1, boundary::standard_error)(int32_t argc, void *argv[]) {
  if (argc != 6) return -1;
  const auto *in = static_cast<const int16_t *>(argv[0]);
  auto *out = static_cast<int16_t *>(argv[1]);
  const auto *angles = static_cast<const float *>(argv[2]);
  const auto *centre = static_cast<const float *>(argv[3]);
  const int N = *static_cast<const int16_t *>(argv[4]);
  const int S = *static_cast<const int16_t *>(argv[5]);
  if (N <= 0 || S <= 0) return 1;

  const std::size_t plane = static_cast<std::size_t>(N) * N, total = plane * S;
  // Had before anything is written: short of memory, the guard fails the call
  // with both volumes as they were.
  std::vector<int16_t> work(total, 0);

  // The constant is the single-precision value of 3.1415/180.
  const float to_radians = 0.017452778f;
  const double a = static_cast<double>(angles[0]) * to_radians, b = static_cast<double>(angles[1]) * to_radians;
  const float ca = static_cast<float>(std::cos(a)), sa = static_cast<float>(std::sin(a));
  const float cb = static_cast<float>(std::cos(b)), sb = static_cast<float>(std::sin(b));
  const float m[3][3] = {{ca, sa, 0.0f}, {-sa * cb, ca * cb, sb}, {sa * sb, -ca * sb, cb}};
  const float half_n = static_cast<float>(N / 2), half_s = static_cast<float>(S / 2);

  auto v = [&](int i, int j, int k) -> float { return in[i + static_cast<std::size_t>(N) * j + plane * k]; };
  for (int z = 0; z < S; ++z)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x) {
        const float X = x - half_n, Y = y - half_n, Z = z - half_s;
        float p[3];
        for (int r = 0; r < 3; ++r) {
          const float rotated = static_cast<float>(static_cast<double>(m[r][0]) * X + static_cast<double>(m[r][1]) * Y +
                                                   static_cast<double>(m[r][2]) * Z);
          p[r] = rotated + centre[r];
        }
        int ix, iy, iz;
        if (!cell(p[0], N - 2, &ix) || !cell(p[1], N - 2, &iy) || !cell(p[2], S - 2, &iz)) continue;
        const float fx = p[0] - ix, fy = p[1] - iy, fz = p[2] - iz;
        const float gx = 1.0f - fx, gy = 1.0f - fy, gz = 1.0f - fz;
        float e[2];
        for (int u = 0; u < 2; ++u)
          e[u] = gy * (v(ix + u, iy, iz) * gz + v(ix + u, iy, iz + 1) * fz) +
                 fy * (v(ix + u, iy + 1, iz) * gz + v(ix + u, iy + 1, iz + 1) * fz);
        const float value = gx * e[0] + fx * e[1] + 0.5f;
        const auto truncated = static_cast<int32_t>(value);
        work[x + static_cast<std::size_t>(N) * y + plane * z] = static_cast<int16_t>(static_cast<uint16_t>(truncated));
      }
  std::memcpy(out, work.data(), total * sizeof(int16_t));
  return 1;
}
