#include "find_lv_axis.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "axis_fit.h"
#include "iso_surface.h"
#include "lv_planes.h"
#include "module_state.h"
#include "numerics.h"

namespace lvaxis {

namespace {

constexpr double kPi = 3.141592654;

// Mask planes of the call, one byte matrix per slice.
class MaskPlanes {
 public:
  MaskPlanes(int S, int R, int C) : R_(R), C_(C), planes_(S, nullptr) {
    for (int s = 0; s < S; ++s) planes_[s] = bmatrix(0, R - 1, 0, C - 1);
  }
  ~MaskPlanes() {
    for (uint8_t **p : planes_)
      if (p) free_bmatrix(p, 0, R_ - 1, 0, C_ - 1);
  }
  MaskPlanes(const MaskPlanes &) = delete;
  MaskPlanes &operator=(const MaskPlanes &) = delete;
  uint8_t ***get() { return planes_.data(); }

 private:
  int R_, C_;
  std::vector<uint8_t **> planes_;
};

// The call's wall mid-point rows, released on every way out.
class WallRows {
 public:
  explicit WallRows(int rows) : rows_(rows), m_(fmatrix(0, rows - 1, 0, kWallFields - 1)) {}
  ~WallRows() { free_fmatrix(m_, 0, rows_ - 1, 0, kWallFields - 1); }
  WallRows(const WallRows &) = delete;
  WallRows &operator=(const WallRows &) = delete;
  float **get() { return m_; }

 private:
  int rows_;
  float **m_;
};

}  // namespace

void axis_angles(const vec3 &d, float *angle1, float *angle2) {
  const double d0 = d.x, d1 = d.y, d2 = d.z;
  // An axis across the slices (no in-plane component) has no azimuth: 0.
  double a1 = (d0 == 0.0 && d1 == 0.0) ? 0.0 : std::atan(std::fabs(d1) / std::fabs(d0)) * 180.0 / kPi;
  const double planar = std::sqrt(d0 * d0 + d1 * d1);
  double a2 = (planar == 0.0 && d2 == 0.0) ? 0.0 : std::atan(std::fabs(d2) / planar) * 180.0 / kPi;
  if (d0 * d1 < 0) a1 = -a1;
  if ((d0 > 0 && d1 > 0 && d2 < 0) || (d0 < 0 && d1 < 0 && d2 > 0)) a2 = -a2;
  *angle1 = static_cast<float>(a1);
  *angle2 = static_cast<float>(a2);
}

namespace {

// The diagnostic line across the slice at angle 1 through the centre.
void print_line_across(int C, int R, float angle1, const vec3 &m) {
  const double a1 = angle1 * kPi / 180.0;
  const double cx = C / 2 + m.x, cy = R / 2 + m.y;
  const int32_t y0 = iceil(cy - cx * std::tan(a1));
  const int32_t y1 = iceil(std::tan(a1) * (C - 1) + y0);
  const int64_t dy = int64_t(y1) - y0, r1 = R - 1;
  std::printf("Length across = %d\n", iceil(std::sqrt(double(r1 * r1 + dy * dy))));
  const int64_t count = line_point_count(0, y0, C - 1, y1);
  std::printf("Length across = %lld\n", static_cast<long long>(count));
  // A line steeper than this crosses the slice in a few columns; its points
  // are not listed (an axis at 90 degrees would ask for billions).
  int mid = C;
  if (count <= 64LL * (C + R)) {
    std::vector<int32_t> points(static_cast<size_t>(2 * count));
    line_points(0, y0, C - 1, y1, points.data());
    const int px = iceil(cx), py = iceil(cy);
    for (int64_t i = 0; i < count; ++i)
      if (std::abs(points[2 * i] - px) + std::abs(points[2 * i + 1] - py) < 2) {
        mid = static_cast<int>(i);
        break;
      }
  }
  std::printf("Mid point = %d\n", mid);
}

}  // namespace

int find_lv_axis(int16_t *volume, int mode, int C, int R, int S, float *angle1, float *angle2, float *working_value,
                 float centre[3]) {
  verbose = 1;
  reset_surface_store();
  SurfaceStore &store = surface_store();
  std::fflush(stdout);
  MaskPlanes mask(S, R, C);

  float threshold = 0;
  int mid_slice = 0;
  extract_lv(volume, mode, &C, &R, &S, mask.get(), &threshold, &mid_slice, working_value);

  std::vector<float> data;
  vec3 m{0, 0, 0}, d{0, 0, 0};
  int pass = 0;
  bool done = false;
  while (!done) {
    std::fflush(stdout);
    std::printf("\n%s: looking for threshold %f\n", module_name, threshold);
    if (pass == 0) {
      if (get_data(data, C, R, S, mask.get()) != 0) {
        std::fprintf(stderr, "\n%s: ERROR from get_data\n", module_name);
        return -1;
      }
      float max = 0, min = 0;
      data_min_max(data, C, R, S, &max, &min);
      std::printf("%s: minimum value %f maximum value %f\n", module_name, min, max);
      if (threshold < min || threshold > max) {
        std::fprintf(stderr, "\n%s: minimum value %f maximum value %f\n", module_name, min, max);
        std::fprintf(stderr, "%s: ERROR - threshold not between the\n", module_name);
        std::fprintf(stderr, "maximum and minimum data values.\n");
        return -1;
      }
    }
    if (iso_surface(data, C, R, S, threshold) != 0) {
      std::printf("\n%s: ERROR from iso_surface\n", module_name);
      return -1;
    }
    std::fflush(stdout);
    std::printf("\n%s: analyzing normals\n", module_name);

    const int T = store.count / 3;
    WallRows walls(T);
    int nodes = 500, nwalls = 0;
    const int r = anorm5(store, walls.get(), &nodes, &nwalls);
    if (r == 1 || r == 3) {
      std::fprintf(stderr, "\n%s: ERROR in anorms\n", module_name);
      return -1;
    }
    if (r == 2) {
      std::printf("\nImproper filtering, re-analyzing model ... \n");
      std::printf("Incrementing threshold due to NEWFIT\n");
    }
    if (!principal_axis(walls.get(), nwalls, &m, &d)) {
      std::fprintf(stderr, "\n%s: ERROR - no wall mid-points selected\n", module_name);
      return -1;
    }
    std::printf("%.2f %.2f %.2f\n", d.x, d.y, d.z);
    axis_angles(d, angle1, angle2);

    ++pass;
    std::printf("End of PASS # %d ...\n", pass);
    done = (*angle1 >= 0 && *angle2 > -5 && r == 0) || pass >= 3 || threshold >= 200;
    if (!done) {
      threshold = static_cast<float>(threshold * 1.125);
      std::printf("Threshold increased to %.0f\n", threshold);
      store.count = 0;
    }
  }

  centre[0] = static_cast<float>(C / 2 + m.x);
  // Surface row y is mask row R - 1 - (y + R/2): the mirrored row lies one
  // below R/2 - y.
  centre[1] = static_cast<float>(R / 2 - 1 - m.y);
  centre[2] = static_cast<float>(S / 2 + m.z);
  std::printf("Mean = %.2f %.2f %.2f\n", m.x, m.y, m.z);
  print_line_across(C, R, *angle1, m);
  return 0;
}

}  // namespace lvaxis

namespace lvaxis {

int find_lv_axis_call(int16_t *volume, int mode, int C, int R, int S, float *angle1, float *angle2,
                      float *working_value, float centre[3]) {
  // The call's blocks are freed and its trace flushed however it ends; running
  // out of memory leaves through here to the routine's guard, which reports it.
  struct EndOfCall {
    ~EndOfCall() {
      release_all_blocks();
      std::fflush(stdout);
    }
  } end_of_call;
  try {
    return find_lv_axis(volume, mode, C, R, S, angle1, angle2, working_value, centre);
  } catch (const NumericalError &) {
    return -1;  // nr_error has reported it
  }
}

}  // namespace lvaxis
