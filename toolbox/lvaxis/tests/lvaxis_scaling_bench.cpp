// The axis finder on synthetic left ventricles of 64, 128 and 192 cubed, the
// heart placed alike and larger in the larger volumes.  Run by hand for the
// figures; as a test it runs once at 64 cubed only.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "find_lv_axis.h"
#include "iso_surface.h"
#include "lv_phantom.h"

namespace {

// The heart grows with the volume, but less than its edge: the finder keeps
// wall mid-points only where they crowd within 2 voxels, a rule made for
// hearts of about the 64-cubed size, and gives up on hearts much larger in
// voxels.  These sizes still give the finder a surface of 2.5 to 3 times the
// facets of the 64-cubed heart.
float heart_scale(int n) { return n <= 64 ? 1.0f : n <= 128 ? 1.6f : 1.8f; }

synthetic::LvPhantom phantom_of_size(int n) {
  const float v = n / 64.0f, s = heart_scale(n);
  synthetic::LvPhantom p;
  p.size = p.slices = n;
  p.centre = {34 * v, 30 * v, 33 * v};
  p.long_radius *= s;
  p.short_radius *= s;
  p.base_cut *= s;
  return p;
}

const std::vector<int16_t> &volume_of_size(int n) {
  static std::map<int, std::vector<int16_t>> volumes;
  auto it = volumes.find(n);
  if (it == volumes.end()) it = volumes.emplace(n, synthetic::make_lv_volume(phantom_of_size(n))).first;
  return it->second;
}

// The finder prints many console lines; they stay out of the figures.
class ConsoleMuted {
 public:
  explicit ConsoleMuted(bool mute) {
    if (!mute) return;
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO), close(null);
  }
  ~ConsoleMuted() { restore(); }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }

 private:
  int saved_ = -1;
};

void BM_LvAxis(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<int16_t> &original = volume_of_size(n);
  float angles[3] = {0, 0, 0}, centre[3] = {0, 0, 0};
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<int16_t> volume = original;  // the finder clears negative voxels in place
    ConsoleMuted muted(std::getenv("LVB_LOUD") == nullptr);
    state.ResumeTiming();
    const int r = lvaxis::find_lv_axis_call(volume.data(), 0, n, n, n, &angles[0], &angles[1], &angles[2], centre);
    state.PauseTiming();
    muted.restore();
    state.ResumeTiming();
    if (r != 0) {
      state.SkipWithError("the axis finder failed");
      break;
    }
  }
  state.counters["angle1"] = angles[0];
  state.counters["angle2"] = angles[1];
  state.counters["voxels"] = double(n) * n * n;
  state.counters["facets"] = lvaxis::surface_store().count / 3;
}
BENCHMARK(BM_LvAxis)->Arg(64)->Arg(128)->Arg(192)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
