// Marching cubes on a 128^3 volume: a smooth field with several blobs, level
// 0.5 (the same volume and level as tests/fixtures/vtk_iso_surface_bench.py).
#include <benchmark/benchmark.h>

#include <cmath>

#include "iso_surface.h"

namespace {

std::vector<float> make_volume(int n) {
  std::vector<float> v(size_t(n) * n * n);
  // Each row is a centre x, y, z and a Gaussian width, in voxels; they do not scale with n.
  const double blobs[4][4] = {{40, 50, 60, 20}, {80, 70, 64, 25}, {64, 90, 40, 15}, {60, 40, 90, 18}};
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        double s = 0;
        for (const auto &b : blobs) {
          const double d2 = (x - b[0]) * (x - b[0]) + (y - b[1]) * (y - b[1]) + (z - b[2]) * (z - b[2]);
          s += std::exp(-d2 / (2 * b[3] * b[3]));
        }
        v[x + size_t(n) * (y + size_t(n) * z)] = float(s);
      }
  return v;
}

void BM_IsoSurface128(benchmark::State &state) {
  const int n = 128;
  // Static, so the volume is built once even when the library calls this function repeatedly.
  static const std::vector<float> volume = make_volume(n);
  for (auto _ : state) {
    // Rewinds the store so each pass overwrites the previous surface instead of appending to it.
    lvaxis::surface_store().count = 0;
    benchmark::DoNotOptimize(lvaxis::iso_surface(volume, n, n, n, 0.5));
  }
  // Three vertices make a triangle, and because of the rewind the count covers the last pass
  // alone.
  state.counters["triangles"] = lvaxis::surface_store().count / 3;
}
BENCHMARK(BM_IsoSurface128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
