#include "axis_step.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace demo {

namespace {

// Standard output goes to a file while it lives.
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::string &path) {
    std::fflush(stdout);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    saved_ = dup(1);
    dup2(fd, 1);
    close(fd);
  }
  ~StdoutToFile() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
  }
  StdoutToFile(const StdoutToFile &) = delete;
  StdoutToFile &operator=(const StdoutToFile &) = delete;

 private:
  int saved_ = -1;
};

}  // namespace

bool short_axis_stack(const callext::Module &daxilo, std::vector<int16_t> volume, int slices,
                      const std::string &log_path, ShortAxis &out) {
  const int N = 64;
  int16_t mode = 0, C = N, R = N, S = N;
  float io[3] = {0, 0, 0};
  callext::Args find;
  find.array(volume).ref(mode).ref(C).ref(R).ref(S).ref(io).ref(out.centre);
  int32_t found;
  {
    StdoutToFile log(log_path);
    found = find.call(daxilo.routine("lvaxis_idlsub"));
  }
  if (found != 0) {
    std::fprintf(stderr, "lvaxis_idlsub failed\n");
    return false;
  }
  out.angle1 = io[0], out.angle2 = io[1];

  // The long axis in voxel coordinates (rows run downwards), then the reslice
  // angles that turn it onto the output's column axis: the first column of
  // the reslice matrix is (cos a, -sin a cos b, sin a sin b).
  const double a1 = io[0] * M_PI / 180, a2 = io[1] * M_PI / 180;
  const double u[3] = {std::cos(a2) * std::cos(a1), -std::cos(a2) * std::sin(a1), std::sin(a2)};
  const double a = std::acos(std::clamp(u[0], -1.0, 1.0));
  const double b = std::atan2(u[2], -u[1]);
  float angles[2] = {static_cast<float>(a * 180 / M_PI), static_cast<float>(b * 180 / M_PI)};
  std::vector<int16_t> resliced(volume.size(), 0);
  callext::Args reslice;
  reslice.array(volume).array(resliced).ref(angles).ref(out.centre).ref(C).ref(S);
  if (reslice.call(daxilo.routine("sliceidl")) != 1) {
    std::fprintf(stderr, "sliceidl failed\n");
    return false;
  }

  // The axis now runs along the columns through row N/2, slice N/2.  The
  // apex is the last column, away from the centre, still bright on the axis.
  auto at = [&](int x, int y, int z) { return resliced[x + N * (y + N * z)]; };
  const int peak = *std::max_element(resliced.begin(), resliced.end());
  int apex = N / 2;
  for (int x = N / 2; x < N; ++x)
    if (at(x, N / 2, N / 2) >= peak / 2) apex = x;
  // Short-axis slice s is column apex + 2 - s; its pixel (x, y) is the
  // resliced voxel at row x, slice y.
  out.slices = slices;
  out.stack.assign(static_cast<size_t>(slices) * 4096, 0);
  for (int s = 0; s < slices; ++s) {
    const int x = apex + 2 - s;
    if (x < 0 || x >= N) continue;
    for (int py = 0; py < N; ++py)
      for (int px = 0; px < N; ++px) out.stack[static_cast<size_t>(s) * 4096 + py * 64 + px] = at(x, px, py);
  }
  return true;
}

}  // namespace demo
