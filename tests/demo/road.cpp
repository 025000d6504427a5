#include "road.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "call_external.h"
#include "map_pictures.h"
#include "normal_record.h"
#include "sa_geometry.h"

namespace road {

namespace {

namespace fs = std::filesystem;
using Map = std::vector<int16_t>;

constexpr int kHeader = 4032;
constexpr int kStudy2 = 2048;
constexpr int16_t kApicalSteps = 7;  // 8 apical rings: the most the normal levels map
constexpr int16_t kSamples = 40;
constexpr float kPixelSize = 6.4f;   // mm; slices are as thick as pixels are wide

// Module files, as the build placed them; an empty path is a module not built.
#ifdef MIRELO_PATH
const char *const kMirelo = MIRELO_PATH;
#else
const char *const kMirelo = "";
#endif
#ifdef WALLTHICK_PATH
const char *const kWallthick = WALLTHICK_PATH;
#else
const char *const kWallthick = "";
#endif
#ifdef DAXILO_PATH
const char *const kDaxilo = DAXILO_PATH;
#else
const char *const kDaxilo = "";
#endif

std::unique_ptr<callext::Module> load(const char *path) {
  if (!path[0] || !fs::exists(path)) return nullptr;
  return std::make_unique<callext::Module>(path);
}

callext::Routine routine(const std::unique_ptr<callext::Module> &m, const char *name) {
  return m ? reinterpret_cast<callext::Routine>(m->symbol(name)) : nullptr;
}

std::string hex(const uint8_t *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += digits[bytes[i] >> 4], s += digits[bytes[i] & 15];
  return s;
}

class Road {
 public:
  Road(const Options &o, Results &r, std::ostream &p) : opt_(o), res_(r), out_(p) {}

  int run();

 private:
  static constexpr int kSteps = 13;

  // One progress line per step; "missing" steps name the routine that is not built.
  void line(const std::string &step, const std::string &text) {
    ++step_;
    char head[32];
    std::snprintf(head, sizeof head, "[%2d/%d] ", step_, kSteps);
    out_ << head << step << ": " << text << std::endl;
  }
  void done(const std::string &step, const std::string &text) {
    res_.steps_run.push_back(step);
    line(step, text);
  }
  void missing(const std::string &step, const std::string &module) {
    res_.steps_missing.push_back(step);
    line(step, "skipped: " + module + " is not built yet");
  }
  bool fail(const std::string &step, const std::string &why) {
    line(step, "FAILED: " + why);
    return false;
  }
  std::string path(const std::string &name) const { return (fs::path(opt_.out_dir) / name).string(); }
  bool picture_ok(bool ok, const std::string &name, const std::string &error) {
    if (ok) res_.outputs.push_back(name);
    else out_ << "         " << error << std::endl;
    return ok;
  }
  bool map_png(const std::string &name, const Map &map, int half, int lo, int hi) {
    const int rows = map[kHeader + (half == 1 ? 2 : 20)], cols = map[kHeader + (half == 1 ? 4 : 22)];
    std::string error;
    return picture_ok(write_map_png(path(name), map, half == 1 ? 0 : 32, rows, cols, lo, hi, 8, error), name, error);
  }

  bool make_study();
  bool normal_record();
  bool find_axis();
  bool reslice();
  bool sample();
  bool reversibility();
  bool thickening();
  bool digest();
  bool write_summary();

  bool sample_half(const Map &stack, const SampleGeometry &g, int16_t study, Map &map, Map &points);

  const Options &opt_;
  Results &res_;
  std::ostream &out_;
  int step_ = 0;

  std::unique_ptr<callext::Module> mirelo_, wallthick_, daxilo_;

  Map stress_volume_, rest_volume_;
  std::vector<Map> gated_volumes_;
  Map stress_sa_, rest_sa_;
  std::vector<Map> gated_sa_;
  SampleGeometry stress_geo_, rest_geo_;
  Map stress_points_, rest_points_;
  Map record_;
};

int Road::run() {
  fs::create_directories(opt_.out_dir);
  mirelo_ = load(kMirelo);
  wallthick_ = load(kWallthick);
  daxilo_ = load(kDaxilo);
  const bool ok = make_study() && normal_record() && find_axis() && reslice() && sample() && reversibility() &&
                  thickening() && digest() && write_summary();
  return ok ? 0 : 1;
}

bool Road::make_study() {
  const auto &d = opt_.design;
  stress_volume_ = synthetic::make_volume(d, synthetic::Phase::stress);
  rest_volume_ = synthetic::make_volume(d, synthetic::Phase::rest);
  gated_volumes_.clear();
  for (int f = 0; f < d.frames; ++f) gated_volumes_.push_back(synthetic::make_volume(d, synthetic::Phase::rest, f));
  char text[200];
  std::snprintf(text, sizeof text, "%dx%dx%d stress and rest volumes and %d gated rest frames; %s defect at %.0f-%.0f deg",
                d.size, d.size, d.size, d.frames, d.reversible ? "reversible" : "fixed", d.defect_from_deg,
                d.defect_to_deg);
  done("study", text);
  return true;
}

bool Road::normal_record() {
  // Until the encryption module is built the application reads the plain record.
  record_ = synthetic::make_normal_record();
  res_.steps_missing.push_back("vorn_nml_text");
  line("normal record", "plain record of " + std::to_string(record_.size()) +
                            " words (skipped encryption: libTessoly is not built yet)");
  return true;
}

bool Road::find_axis() {
  const auto angles = synthetic::axis_angles(opt_.design);
  res_.axis_angles = {static_cast<float>(angles[0]), static_cast<float>(angles[1])};
  res_.axis_centre = opt_.design.centre;
  res_.steps_missing.push_back("lvaxis_idlsub");
  char text[160];
  std::snprintf(text, sizeof text, "skipped: libDaxilo has no lvaxis_idlsub yet; using the study's axis %.1f %.1f deg",
                angles[0], angles[1]);
  line("lvaxis_idlsub", text);

  // The axis from base to apex, study columns, rows and slices; the apex lies
  // towards column 0.  The reslice turns it onto its own column axis.
  const double a1 = res_.axis_angles[0] * M_PI / 180, a2 = res_.axis_angles[1] * M_PI / 180;
  double u[3] = {std::cos(a2) * std::cos(a1), -std::cos(a2) * std::sin(a1), std::sin(a2)};
  if (u[0] < 0) u[0] = -u[0], u[1] = -u[1], u[2] = -u[2];
  const double a = std::acos(std::clamp(u[0], -1.0, 1.0)), sa = std::sin(a);
  const double b = sa < 1e-6 ? 0.0 : std::atan2(u[2] / sa, -u[1] / sa);
  res_.reslice_angles = {static_cast<float>(a * 180 / M_PI), static_cast<float>(b * 180 / M_PI)};
  return true;
}

bool Road::reslice() {
  auto sliceidl = routine(daxilo_, "sliceidl");
  if (!sliceidl) return fail("sliceidl", "libDaxilo is not built");
  int16_t n = static_cast<int16_t>(opt_.design.size), s = n;
  float angles[2] = {res_.reslice_angles[0], res_.reslice_angles[1]};
  float centre[3] = {res_.axis_centre[0], res_.axis_centre[1], res_.axis_centre[2]};
  auto turn = [&](Map &volume, Map &stack) {
    Map out(volume.size(), 0);
    callext::Args a;
    a.array(volume).array(out).ref(angles).ref(centre).ref(n).ref(s);
    if (a.call(sliceidl) != 1) return false;
    stack = synthetic::short_axis_stack(out, n);
    return true;
  };
  gated_sa_.assign(gated_volumes_.size(), Map());
  bool ok = turn(stress_volume_, stress_sa_) && turn(rest_volume_, rest_sa_);
  for (size_t f = 0; ok && f < gated_volumes_.size(); ++f) ok = turn(gated_volumes_[f], gated_sa_[f]);
  if (!ok) return fail("sliceidl", "the reslice refused its arguments");
  char text[160];
  std::snprintf(text, sizeof text, "stress, rest and %zu gated frames resliced at %.1f %.1f deg about (%.1f, %.1f, %.1f)",
                gated_sa_.size(), angles[0], angles[1], centre[0], centre[1], centre[2]);
  done("sliceidl", text);
  return true;
}

bool Road::sample_half(const Map &stack, const SampleGeometry &g, int16_t study, Map &map, Map &points) {
  auto hybrid_sample = routine(mirelo_, "hybrid_sample");
  if (!hybrid_sample) return false;
  Map slices = stack;
  int16_t count = static_cast<int16_t>(opt_.design.size), A = kApicalSteps, n = kSamples;
  int16_t f = static_cast<int16_t>(g.first), e = static_cast<int16_t>(g.end);
  int16_t R = static_cast<int16_t>(g.radius), L = static_cast<int16_t>(g.limit);
  float px = kPixelSize, sz = kPixelSize, cx = g.cx, cy = g.cy;
  points.assign(3 * 64 * 32, 0);
  callext::Args a;
  a.ref(count).array(slices).ref(A).ref(n).ref(px).ref(sz).ref(f).ref(e).ref(cx).ref(cy).ref(R).ref(L).ref(study);
  a.array(map).array(points);
  return a.call(hybrid_sample) == 0;
}

bool Road::sample() {
  if (!routine(mirelo_, "hybrid_sample")) return fail("hybrid_sample", "libMirelo is not built");
  if (!choose_geometry(stress_sa_, opt_.design.size, kApicalSteps, stress_geo_) ||
      !choose_geometry(rest_sa_, opt_.design.size, kApicalSteps, rest_geo_))
    return fail("hybrid_sample", "no ventricle found in the short-axis slices");
  res_.polar_map.assign(4096, 0);
  if (!sample_half(stress_sa_, stress_geo_, 1, res_.polar_map, stress_points_) ||
      !sample_half(rest_sa_, rest_geo_, 2, res_.polar_map, rest_points_))
    return fail("hybrid_sample", "the sampling refused its arguments");
  const Map &m = res_.polar_map;
  auto keep = [&](const SampleGeometry &g, int base, Results::Geometry &r) {
    r = {g.first, g.end, g.radius, g.limit, m[kHeader + base + 2], m[kHeader + base + 3], g.cx, g.cy};
  };
  keep(stress_geo_, 0, res_.stress);
  keep(rest_geo_, 18, res_.rest);
  res_.apex_slice = stress_geo_.first;
  map_png("polar_stress.png", m, 1, 0, m[kHeader + 16]);
  map_png("polar_rest.png", m, 2, 0, m[kHeader + 16]);
  char text[200];
  std::snprintf(text, sizeof text, "stress %d rows (slices %d-%d, radius %d), rest %d rows (slices %d-%d); maximum %d",
                res_.stress.rows, res_.stress.first, res_.stress.end - 1, res_.stress.radius, res_.rest.rows,
                res_.rest.first, res_.rest.end - 1, m[kHeader + 16]);
  done("hybrid_sample", text);
  return true;
}

bool Road::reversibility() {
  auto reverse = routine(mirelo_, "reverse");
  if (!reverse) {
    missing("reverse", "reverse (libMirelo)");
    return true;
  }
  Map S = res_.polar_map, diff(4096, 0), corrected(4096, 0), corrected_diff(4096, 0), resampled(4096, 0);
  int16_t row = 0, col = 0;
  callext::Args a;
  a.array(S).array(diff).array(corrected).array(corrected_diff).array(resampled).ref(row).ref(col);
  if (a.call(reverse) != 0) return fail("reverse", "refused its arguments");
  res_.polar_map = S;  // now carries the normalisation factors
  res_.difference_map = diff;
  res_.reference = {row, col};
  map_png("reversibility.png", diff, 1, -1000, 1000);
  char text[160];
  std::snprintf(text, sizeof text, "rest minus stress normalised at row %d column %d (factors %.2f, %.2f)", row, col,
                S[kHeader + 15] / 100.0, S[kHeader + 33] / 100.0);
  done("reverse", text);
  return true;
}

bool Road::thickening() {
  auto thick = routine(wallthick_, "thickening");
  auto hybrid_sample = routine(mirelo_, "hybrid_sample");
  if (!thick || !hybrid_sample) {
    missing("thickening", "libwallthick");
    return true;
  }
  // Every frame is sampled with the rest study's geometry.
  const int g = static_cast<int>(gated_sa_.size());
  Map frames(static_cast<size_t>(g) * 4096, 0), per_frame(frames.size(), 0);
  for (int f = 0; f < g; ++f) {
    Map one(4096, 0), points;
    if (!sample_half(gated_sa_[f], rest_geo_, 1, one, points)) return fail("thickening", "a gated frame was not sampled");
    std::copy(one.begin(), one.end(), frames.begin() + f * 4096);
  }
  Map amplitude(4096, 0), thickening(4096, 0), phase(4096, 0), classes(4096, 0);
  int16_t count = static_cast<int16_t>(g);
  callext::Args a;
  a.ref(count).array(frames).array(per_frame).array(amplitude).array(thickening).array(phase).array(classes);
  if (a.call(thick) != 1) return fail("thickening", "refused its arguments");
  res_.thickening_map = thickening;
  res_.phase_map = phase;
  map_png("thickening.png", thickening, 1, 0, 1000);
  map_png("phase.png", phase, 1, 0, 359);
  map_png("amplitude.png", amplitude, 1, 0, 1000);
  const int rows = thickening[kHeader + 2];
  double sum = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < kSamples; ++c) sum += thickening[r * 64 + c];
  char text[160];
  std::snprintf(text, sizeof text, "%d frames: mean thickening %.0f%%, largest %d", g, sum / (rows * kSamples) / 10.0,
                thickening[kHeader + 16]);
  done("thickening", text);
  return true;
}

bool Road::digest() {
  auto md5 = routine(mirelo_, "vorn_md5");
  if (!md5) {
    missing("vorn_md5", "vorn_md5 (libMirelo)");
    return true;
  }
  std::string bytes = synthetic::record_bytes(record_);
  std::vector<uint8_t> message(bytes.begin(), bytes.end()), sum(16, 0);
  int16_t length = static_cast<int16_t>(message.size());
  callext::Args a;
  a.array(message).ref(length).array(sum);
  if (a.call(md5) != 1) return fail("vorn_md5", "refused its arguments");
  res_.record_md5 = hex(sum.data(), sum.size());
  done("vorn_md5", "normal record " + res_.record_md5);
  return true;
}

bool Road::write_summary() {
  const std::string name = "summary.txt";
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out << summary(res_);
  if (!out.flush()) return fail("summary", "cannot write " + path(name));
  res_.outputs.push_back(name);
  done("summary", path(name));
  return true;
}

}  // namespace

std::string summary(const Results &r) {
  std::ostringstream s;
  char line[256];
  std::snprintf(line, sizeof line, "Long axis: angle 1 %.1f deg, angle 2 %.1f deg, centre (%.1f, %.1f, %.1f)%s\n",
                r.axis_angles[0], r.axis_angles[1], r.axis_centre[0], r.axis_centre[1], r.axis_centre[2],
                r.axis_found ? "" : " (from the study's construction: no axis finder)");
  s << line;
  std::snprintf(line, sizeof line, "Reslice: %.1f deg, %.1f deg; stress slices %d-%d, rest slices %d-%d\n",
                r.reslice_angles[0], r.reslice_angles[1], r.stress.first, r.stress.end - 1, r.rest.first,
                r.rest.end - 1);
  s << line;
  if (r.compared) {
    std::snprintf(line, sizeof line, "Stress defect extent: %d of %d polar-map samples (%.1f%%), %d marked reversible\n",
                  r.defect_pixels, r.used_pixels, 100.0 * r.defect_pixels / std::max(1, r.used_pixels),
                  r.marked_pixels);
    s << line;
    std::snprintf(line, sizeof line, "Regions: %d; largest centred at %.0f deg, rows %d-%d\n", r.region_count,
                  r.defect_angle_deg, r.defect_rows[0], r.defect_rows[1]);
    s << line;
  } else {
    s << "Defect extent and regions: not computed (comparison routines not built)\n";
  }
  if (!r.territory.empty()) s << "Territory: " << r.territory << "\n";
  if (!r.record_md5.empty()) s << "Normal record MD5: " << r.record_md5 << "\n";
  if (!r.steps_missing.empty()) {
    s << "Steps not run (module not built):";
    for (const auto &m : r.steps_missing) s << " " << m;
    s << "\n";
  }
  return s.str();
}

int run(const Options &options, Results &results, std::ostream &progress) {
  try {
    return Road(options, results, progress).run();
  } catch (const std::exception &ex) {
    progress << "road: " << ex.what() << std::endl;
    return 1;
  }
}

}  // namespace road
