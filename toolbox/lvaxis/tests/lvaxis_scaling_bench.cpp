// The axis finder on synthetic left ventricles of 64, 128 and 192 cubed, the
// heart placed alike and larger in the larger volumes.  Run by hand for the
// figures (the last lines give the growth from size to size, against the
// growth of the voxel count); as a test it runs once at 64 cubed only.
// LVAXIS_BENCH_CONSOLE=1 lets the finder's console lines through.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <map>
#include <vector>

#include "find_lv_axis.h"
#include "iso_surface.h"
#include "lv_phantom.h"

namespace {

// The fastest call seen at each size, in seconds of this thread's processor
// time (the machine may be shared; waiting is not the finder's).
std::map<int, double> g_fastest;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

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
    ConsoleMuted muted(std::getenv("LVAXIS_BENCH_CONSOLE") == nullptr);
    state.ResumeTiming();
    const double start = thread_seconds();
    const int r = lvaxis::find_lv_axis_call(volume.data(), 0, n, n, n, &angles[0], &angles[1], &angles[2], centre);
    const double seconds = thread_seconds() - start;
    state.PauseTiming();
    auto best = g_fastest.emplace(n, seconds).first;
    best->second = std::min(best->second, seconds);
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
  state.counters["facets"] = lvaxis::surface_store().count / 3;  // of the last pass
}
BENCHMARK(BM_LvAxis)->Arg(64)->Arg(128)->Arg(192)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Growth of the fastest time from size to size, beside that of the voxels.
  for (auto it = g_fastest.begin(); it != g_fastest.end(); ++it) {
    auto next = std::next(it);
    if (next == g_fastest.end()) break;
    const double voxels = std::pow(double(next->first) / it->first, 3);
    std::printf("axis finder %d^3 / %d^3: %.2f times the processor time for %.2f times the voxels\n", next->first,
                it->first,
                next->second / it->second, voxels);
  }
  return 0;
}
