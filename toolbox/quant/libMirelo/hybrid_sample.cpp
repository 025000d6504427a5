// hybrid_sample: samples a short-axis slice stack into one study half of a
// polar map.  The apex is sampled on a hemisphere, every following slice on a
// cylinder; each sample is the highest count found along an outward ray.
#include <cmath>
#include <string>

#include "argument_count.h"
#include "guarded_routine.h"
#include "idl_runtime.h"
#include "polar_map.h"
#include "sampling_params.h"

namespace mirelo {
namespace {

constexpr double kQuarterPi = 0.7853981633975;
constexpr double kTwoPi = 6.28318530718;
constexpr double kPi = 3.14159265359;
constexpr double kHalfPi = 1.570796326795;
constexpr int kMaxSamples = 64;
constexpr int kSlicePixels = quant::kMapWords;

// Module-wide angle tables, rebuilt by every call.
float sin_table[kMaxSamples];
float cos_table[kMaxSamples];

// Spreads n directions evenly over the circle, beginning at 45 degrees: with n = 8 entry 0 is 45
// degrees and entry 1 is 90. The tables hold kMaxSamples entries, so n must have passed
// read_sampling_args.
void build_angle_tables(int n) {
  double phi = kQuarterPi;
  for (int j = 0; j < n; ++j) {
    sin_table[j] = static_cast<float>(std::sin(phi));
    cos_table[j] = static_cast<float>(std::cos(phi));
    phi += kTwoPi / n;
  }
}

// Brings a value to the precision of its header word, so the sampling uses the same figure the
// header reports: 6.417 becomes 6.42, stored as 642.
float round_two_decimals(float v) {
  return static_cast<float>(quant::round_nearest(v * 100.0) / 100.0);
}

int clamp_low(int v) { return v < 0 ? 0 : v; }

// Largest magnitude of a real argument whose value times 100 fits a header word.
constexpr float kMaxHeaderReal = 327.67f;

// Rejects NaN and infinity as well; 327.67 is the limit because 32767 is the largest int16_t.
bool header_real_ok(float v) { return std::isfinite(v) && std::fabs(v) <= kMaxHeaderReal; }

// Reads the arguments into the working record and checks them against the
// limits the sampling relies on.  Returns an empty text when they hold.
std::string read_sampling_args(void *argv[], SamplingParams &p) {
  p.slice_count = *static_cast<int16_t *>(argv[0]);
  p.stack = static_cast<const int16_t *>(argv[1]);
  const int A = *static_cast<int16_t *>(argv[2]);
  p.samples = *static_cast<int16_t *>(argv[3]);
  p.pixel_size = *static_cast<float *>(argv[4]);
  p.slice_spacing = *static_cast<float *>(argv[5]);
  p.first_slice = *static_cast<int16_t *>(argv[6]);
  p.end_slice = *static_cast<int16_t *>(argv[7]);
  p.cx = *static_cast<float *>(argv[8]);
  p.cy = *static_cast<float *>(argv[9]);
  p.radius = *static_cast<int16_t *>(argv[10]);
  p.outer_limit = *static_cast<int16_t *>(argv[11]);
  p.study = *static_cast<int16_t *>(argv[12]);

  if (p.study != 1 && p.study != 2) return "study must be 1 or 2";
  if (A < 1) return "apical step count must be at least 1";
  if (p.samples < 1 || p.samples > kMaxSamples) return "samples per row must be 1 to 64";
  if (!header_real_ok(p.pixel_size) || !header_real_ok(p.slice_spacing) || !header_real_ok(p.cx) ||
      !header_real_ok(p.cy))
    return "pixel size, slice spacing or centre out of range";
  if (p.radius < 0) return "radius must not be negative";

  // A steps need A + 1 rings, both ends included: A = 9 gives 10 rings 10 degrees apart.
  p.apical_rings = A + 1;
  p.apical_step = static_cast<float>(kHalfPi / A);
  p.cx = round_two_decimals(p.cx);
  p.cy = round_two_decimals(p.cy);
  p.pixel_size = round_two_decimals(p.pixel_size);
  p.slice_spacing = round_two_decimals(p.slice_spacing);
  // Tested only after rounding, since 0.004 has become 0 by now and would otherwise reach the
  // division below.
  if (!(p.pixel_size > 0) || !(p.slice_spacing > 0)) return "pixel size and slice spacing must be positive";

  if (p.end_slice < 1 || p.end_slice > p.slice_count) return "end slice outside the slice stack";
  const float q = p.pixel_size / p.slice_spacing;
  // Moves up from the first slice by the radius converted to slices. With radius 20, equal pixel
  // size and spacing, and first_slice 3, the centre is 20 + 3 - 1 = 22. The next line caps it at
  // the last slice, which leaves no cylinder rows.
  p.sphere_centre = quant::round_nearest(p.radius * static_cast<double>(q)) + p.first_slice - 1;
  if (p.sphere_centre >= p.end_slice) p.sphere_centre = p.end_slice - 1;
  const long rows = static_cast<long>(p.apical_rings) + (p.end_slice - 1 - p.sphere_centre);
  const int max_rows = p.study == 1 ? quant::kStudy1MaxRows : quant::kStudy2MaxRows;
  if (rows > max_rows) return "row count exceeds the study half";
  p.row_count = static_cast<int>(rows);

  // The search visits radii below L; the highest coordinate reached is below
  // centre + L, which must round inside the 64 x 64 slice.
  if (2.0 * p.outer_limit > p.radius &&
      (p.cx + p.outer_limit > 63.5f || p.cy + p.outer_limit > 63.5f))
    return "searched pixels leave the 64 x 64 slice";
  return {};
}

struct Point {
  int x, y, z;
};

// Highest count along one ray; ties go to the outermost radius.  position(r)
// gives the unclamped, rounded pixel of radius r.
template <class Position>
int16_t radial_search(SamplingParams &p, Position position, int16_t *point) {
  // Starting from 0 means a ray with only negative counts returns 0 and leaves its point
  // unwritten, as does an empty search range. With radius 20 and outer_limit 25 the radii run 10,
  // 10.5, ... 24.5.
  int16_t sample = 0;
  if (!(p.radius / 2.0f < p.outer_limit)) return sample;
  for (float r = p.radius / 2.0f; r < p.outer_limit; r += 0.5f) {
    Point at = position(r);
    // Only the low side is clamped: x and y are bounded above by the check in read_sampling_args,
    // and z never rises above end_slice - 1.
    at.x = clamp_low(at.x);
    at.y = clamp_low(at.y);
    at.z = clamp_low(at.z);
    const int16_t v = p.stack[static_cast<long>(at.z) * kSlicePixels + at.y * quant::kMapSide + at.x];
    if (v >= sample) {
      sample = v;
      point[0] = static_cast<int16_t>(at.x);
      point[1] = static_cast<int16_t>(at.y);
      point[2] = static_cast<int16_t>(at.z);
    }
    if (v > p.running_max) p.running_max = v;
  }
  return sample;
}

// Walks theta from straight down (pi) to horizontal (pi / 2), one ring per step. In ring 0 the
// sine is practically 0, so its samples all read the pixels under the centre; the last ring lies
// in slice sphere_centre.
void sample_apex(SamplingParams &p, int16_t *half, int16_t *points) {
  const double q = p.pixel_size / p.slice_spacing;
  double theta = kPi;
  for (int k = 0; k < p.apical_rings; ++k) {
    const double s = std::sin(theta);
    const double t = std::cos(theta);
    for (int j = 0; j < p.samples; ++j) {
      auto position = [&](float r) {
        return Point{quant::round_nearest(r * s * cos_table[j] + p.cx),
                     quant::round_nearest(p.cy - sin_table[j] * r * s),
                     quant::round_nearest(r * t * q) + p.sphere_centre};
      };
      // half is spaced by row_stride, but points is packed by samples: with 40 samples, ring 2,
      // sample 5 starts at word 3 * 85 = 255.
      half[k * p.row_stride + j] = radial_search(p, position, points + 3 * (k * p.samples + j));
    }
    theta -= p.apical_step;
  }
}

// Continues where the apex stopped: slice sphere_centre + 1 fills row apical_rings, and each ray
// stays in its slice. The loop does nothing when the centre is the last slice.
void sample_cylinder(SamplingParams &p, int16_t *half, int16_t *points) {
  for (int z = p.sphere_centre + 1; z <= p.end_slice - 1; ++z) {
    const int k = p.apical_rings + (z - p.sphere_centre - 1);
    for (int j = 0; j < p.samples; ++j) {
      auto position = [&](float r) {
        return Point{quant::round_nearest(r * static_cast<double>(cos_table[j]) + p.cx),
                     quant::round_nearest(p.cy - static_cast<double>(sin_table[j]) * r), z};
      };
      half[k * p.row_stride + j] = radial_search(p, position, points + 3 * (k * p.samples + j));
    }
  }
}

void write_header_half(const SamplingParams &p, int16_t *map) {
  using quant::header_word;
  header_word(map, 35) = 0;
  const int base = p.study == 1 ? 0 : quant::kStudy2HeaderOffset;
  const int words[13] = {quant::round_nearest(p.pixel_size * 100.0),
                         quant::round_nearest(p.slice_spacing * 100.0),
                         p.row_count,
                         p.apical_rings,
                         p.samples,
                         p.time_word,
                         quant::round_nearest(p.cx * 100.0),
                         quant::round_nearest(p.cy * 100.0),
                         p.radius,
                         p.outer_limit,
                         p.end_slice,
                         p.reserved_word,
                         p.first_slice};
  for (int i = 0; i < 13; ++i) header_word(map, base + i) = static_cast<int16_t>(words[i]);
  // Word 17 records that study 1 was written. Study 2 sets the shared maximum in word 16 only
  // while word 17 is 0, so it does not replace the one from study 1.
  if (p.study == 1) {
    header_word(map, 17) = 1;
    header_word(map, 16) = static_cast<int16_t>(p.running_max);
  } else {
    header_word(map, 34) = 1;
    if (header_word(map, 17) == 0) header_word(map, 16) = static_cast<int16_t>(p.running_max);
  }
}

}  // namespace
}  // namespace mirelo

GUARDED_CALL_EXTERNAL(hybrid_sample, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace mirelo;
  if (argc != 15) {
    quant::report_argument_count("3d_samp():", 15, argc);
    return -1;
  }
  SamplingParams p;
  // Nothing is written to the map or the points until the arguments have passed.
  if (std::string why = read_sampling_args(argv, p); !why.empty()) {
    idl::message(("3d_samp():  " + why).c_str());
    return -1;
  }
  auto *map = static_cast<int16_t *>(argv[13]);
  auto *points = static_cast<int16_t *>(argv[14]);
  int16_t *half = map + (p.study == 1 ? 0 : quant::kStudy2Origin);
  // Both samplers read the tables, and the header needs the running_max they leave, so this order
  // is fixed.
  build_angle_tables(p.samples);
  sample_apex(p, half, points);
  sample_cylinder(p, half, points);
  write_header_half(p, map);
  return 0;
}
