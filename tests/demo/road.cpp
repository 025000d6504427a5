#include "road.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "bullseye_lookup.h"
#include "call_external.h"
#include "expert_system.h"
#include "map_pictures.h"
#include "normal_record.h"
#include "report_viewer.h"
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

// Module files, as the build placed them; an empty path is a module that is
// not built (the build defines every path, empty when the target is missing).
const char *const kMirelo = MIRELO_PATH;
const char *const kWallthick = WALLTHICK_PATH;
const char *const kDaxilo = DAXILO_PATH;
const char *const kSegout = SEGOUT_PATH;
const char *const kTessoly = TESSOLY_PATH;
const char *const kAvi = VORNCREATEAVI_PATH;
const char *const kReview = VORNREVIEW_PATH;
const char *const kMerivox = MERIVOX_PATH;
const char *const kRules = MERIVOX_RULES;
const char *const kZipFolders = ZIP_LIBRARY_FOLDERS;  // where the zip library lies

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

// Standard output and error go to a file while it lives: the axis finder
// prints its diagnostics there.
class ConsoleToFile {
 public:
  explicit ConsoleToFile(const std::string &path) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  ~ConsoleToFile() {
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved_out_ >= 0) dup2(saved_out_, 1), close(saved_out_);
    if (saved_err_ >= 0) dup2(saved_err_, 2), close(saved_err_);
  }
  ConsoleToFile(const ConsoleToFile &) = delete;
  ConsoleToFile &operator=(const ConsoleToFile &) = delete;

 private:
  int saved_out_ = -1, saved_err_ = -1;
};

class Road {
 public:
  Road(const Options &o, Results &r, std::ostream &p) : opt_(o), res_(r), out_(p) {}

  int run();

 private:
  static constexpr int kSteps = 17;  // the summary is written before the archive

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
  // what: the routine or module that is not built; then: what is done instead.
  void missing(const std::string &step, const std::string &what, const std::string &then = "") {
    res_.steps_missing.push_back(step);
    line(step, "skipped: " + what + " is not built yet" + (then.empty() ? "" : "; " + then));
  }
  bool fail(const std::string &step, const std::string &why) {
    line(step, "FAILED: " + why);
    failed_ = true;
    return false;
  }
  std::string path(const std::string &name) const { return (fs::path(opt_.out_dir) / name).string(); }
  bool picture_ok(bool ok, const std::string &name, const std::string &error) {
    if (ok) res_.outputs.push_back(name);
    else out_ << "         " << error << std::endl;
    return ok;
  }
  // geometry: the map whose header row gives the half's size (default: map).
  bool map_png(const std::string &name, const Map &map, int half, int lo, int hi, const Map *geometry = nullptr) {
    const Map &g = geometry ? *geometry : map;
    const int rows = g[kHeader + (half == 1 ? 2 : 20)], cols = g[kHeader + (half == 1 ? 4 : 22)];
    std::string error;
    return picture_ok(write_map_png(path(name), map, half == 1 ? 0 : 32, rows, cols, lo, hi, 8, error), name, error);
  }

  bool make_study();
  bool normal_record();
  bool find_axis();
  bool reslice();
  bool sample();
  bool reversibility();
  bool compare();
  bool limits();
  bool features();
  bool bullseyes();
  bool thickening();
  bool digest();
  bool segments();
  bool report();
  bool movie();
  bool archive();
  bool write_summary();

  bool sample_half(const Map &stack, const SampleGeometry &g, int16_t study, Map &map, Map &points);

  const Options &opt_;
  Results &res_;
  std::ostream &out_;
  int step_ = 0;
  bool failed_ = false;

  std::unique_ptr<callext::Module> mirelo_, wallthick_, daxilo_, segout_, tessoly_, avi_, review_;

  Map stress_volume_, rest_volume_;
  std::vector<Map> gated_volumes_;
  Map stress_sa_, rest_sa_;
  std::vector<Map> gated_sa_;
  SampleGeometry stress_geo_, rest_geo_;
  Map stress_points_, rest_points_;
  Map record_;
  Map resampled_;  // reverse: S with the rest rows matched to the stress rows
};

int Road::run() {
  fs::create_directories(opt_.out_dir);
  mirelo_ = load(kMirelo);
  wallthick_ = load(kWallthick);
  daxilo_ = load(kDaxilo);
  segout_ = load(kSegout);
  tessoly_ = load(kTessoly);
  avi_ = load(kAvi);
  review_ = load(kReview);
  const bool ok = make_study() && normal_record() && find_axis() && reslice() && sample() && reversibility() &&
                  compare() && limits() && features() && bullseyes() && thickening() && digest() && segments() &&
                  report() && movie() && write_summary() && archive();
  return ok && !failed_ ? 0 : 1;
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
  const std::string plain = synthetic::record_bytes(synthetic::make_normal_record());
  auto nml = routine(tessoly_, "vorn_nml_text");
  if (!nml) {
    // Until the encryption module is built the application reads the plain record.
    record_ = synthetic::record_words(plain);
    missing("vorn_nml_text", "libTessoly", "the plain record is read");
    return true;
  }
  // The normal database ships encrypted: the record is written once and
  // encrypted into normals.nml, as the database's maintainers would.
  const fs::path work = fs::path(opt_.out_dir) / "work";
  fs::create_directories(work);
  const std::string source = (work / "normals.raw").string(), encrypted = path("normals.nml");
  {
    std::ofstream f(source, std::ios::binary | std::ios::trunc);
    f.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    if (!f.flush()) return fail("normal record", "cannot write " + source);
  }
  int16_t encrypt = 1, decrypt = 0;
  int32_t length = 0;
  std::vector<uint8_t> none(1, 0);
  callext::Args e;
  e.string(opt_.password).string(source).string(encrypted).ref(encrypt).array(none).ref(length);
  const bool sealed = e.call(nml) == 1 && fs::exists(encrypted);
  fs::remove(source);
  if (!sealed) return fail("normal record", "vorn_nml_text did not encrypt the record");
  res_.outputs.push_back("normals.nml");

  // The application's read: decrypt the file into its own byte array.
  std::vector<uint8_t> bytes(fs::file_size(encrypted), 0);
  callext::Args d;
  d.string(opt_.password).string(encrypted).string((work / "normals.out").string()).ref(decrypt).array(bytes).ref(length);
  if (d.call(nml) != 1 || length != static_cast<int32_t>(plain.size()))
    return fail("normal record", "vorn_nml_text did not decrypt the record");
  record_ = synthetic::record_words(std::string(bytes.begin(), bytes.begin() + length));
  char text[160];
  std::snprintf(text, sizeof text, "normals.nml encrypted (%zu bytes) and decrypted with vorn_nml_text: %d words, type %d",
                static_cast<size_t>(fs::file_size(encrypted)), length / 2, record_[45]);
  done("vorn_nml_text", text);
  return true;
}

bool Road::find_axis() {
  auto lvaxis = routine(daxilo_, "lvaxis_idlsub");
  if (!lvaxis) {
    const auto angles = synthetic::axis_angles(opt_.design);
    res_.axis_angles = {static_cast<float>(angles[0]), static_cast<float>(angles[1])};
    res_.axis_centre = opt_.design.centre;
    missing("lvaxis_idlsub", "lvaxis_idlsub (libDaxilo)", "the axis the study was built with is used");
  } else {
    // The axis finder works on a copy (it clears negative voxels in place)
    // and talks on the console: its lines go to work/lvaxis.log.
    Map volume = rest_volume_;
    int16_t mode = 0, n = static_cast<int16_t>(opt_.design.size);
    float io[3] = {0, 0, 0}, centre[3] = {0, 0, 0};
    callext::Args a;
    a.array(volume).ref(mode).ref(n).ref(n).ref(n).ref(io).ref(centre);
    fs::create_directories(fs::path(opt_.out_dir) / "work");
    out_.flush();
    int32_t rc;
    {
      ConsoleToFile log((fs::path(opt_.out_dir) / "work" / "lvaxis.log").string());
      rc = a.call(lvaxis);
    }
    if (rc != 0) return fail("lvaxis_idlsub", "no axis found (see work/lvaxis.log)");
    res_.axis_found = true;
    res_.axis_angles = {io[0], io[1]};
    res_.axis_centre = {centre[0], centre[1], centre[2]};
    char text[160];
    std::snprintf(text, sizeof text, "long axis at %.1f and %.1f deg, centre (%.1f, %.1f, %.1f)", io[0], io[1],
                  centre[0], centre[1], centre[2]);
    done("lvaxis_idlsub", text);
  }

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
  resampled_ = resampled;
  res_.reference = {row, col};
  map_png("reversibility.png", diff, 1, -1000, 1000);
  char text[160];
  std::snprintf(text, sizeof text, "rest minus stress normalised at row %d column %d (factors %.2f, %.2f)", row, col,
                S[kHeader + 15] / 100.0, S[kHeader + 33] / 100.0);
  done("reverse", text);
  return true;
}

bool Road::compare() {
  auto vorn_normal = routine(mirelo_, "vorn_normal");
  if (!vorn_normal || res_.difference_map.empty()) {
    missing("vorn_normal", "vorn_normal (libMirelo)");
    return true;
  }
  // S: stress and rest; its marker: the normalised difference (rest above
  // stress where the defect reverses).  C: the rest study matched to the
  // stress rows, in the first half.
  Map S = res_.polar_map, markerS = res_.difference_map, C = resampled_, markerC = res_.difference_map;
  const int rows = S[kHeader + 2];
  std::copy(resampled_.begin() + kStudy2, resampled_.begin() + kStudy2 + rows * 64, C.begin());
  std::vector<Map> out(9, Map(4096, 0));
  int16_t table = 0, unused = 0;
  callext::Args a;
  a.array(S).array(markerS).array(C).array(markerC);
  for (auto &m : out) a.array(m);
  a.array(record_).ref(table).ref(unused);
  const int32_t type = a.call(vorn_normal);
  if (type != 1) return fail("vorn_normal", "record type gave " + std::to_string(type));
  res_.extent_map = out[0];
  res_.zscore_map = out[1];
  res_.marked_map = out[2];
  res_.compared = true;
  const int top = S[kHeader + 16];
  res_.used_pixels = rows * kSamples;
  res_.defect_pixels = res_.marked_pixels = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < kSamples; ++c) {
      res_.defect_pixels += out[0][r * 64 + c] == 0;
      res_.marked_pixels += out[0][r * 64 + c] == 0 && out[2][r * 64 + c] == top;
    }
  map_png("extent_stress.png", out[0], 1, 0, top);
  map_png("zscore_stress.png", out[1], 1, -800, 200);
  map_png("severity_stress.png", out[5], 1, 0, top);
  char text[160];
  std::snprintf(text, sizeof text, "stress extent %d of %d samples (%.1f%%), %d of them reversible",
                res_.defect_pixels, res_.used_pixels, 100.0 * res_.defect_pixels / res_.used_pixels,
                res_.marked_pixels);
  done("vorn_normal", text);
  return true;
}

bool Road::limits() {
  auto return_limits = routine(mirelo_, "return_limits");
  if (!return_limits) {
    missing("return_limits", "return_limits (libMirelo)");
    return true;
  }
  Map L = res_.polar_map;
  int16_t table = 0;
  callext::Args a;
  a.array(L).array(record_).ref(table);
  if (a.call(return_limits) != 0) return fail("return_limits", "refused its arguments");
  int lo = 0, hi = -10000;
  for (int r = 0; r < L[kHeader + 2]; ++r)
    for (int c = 0; c < kSamples; ++c) lo = std::min<int>(lo, L[r * 64 + c]), hi = std::max<int>(hi, L[r * 64 + c]);
  map_png("limits_stress.png", L, 1, -400, 0);
  char text[120];
  std::snprintf(text, sizeof text, "stress limits %.2f to %.2f standard deviations", lo / 100.0, hi / 100.0);
  done("return_limits", text);
  return true;
}

bool Road::features() {
  auto feature = routine(mirelo_, "feature");
  if (!feature || !res_.compared) {
    missing("feature", "feature (libMirelo)");
    return true;
  }
  Map E = res_.extent_map, Z = res_.zscore_map, F = res_.marked_map, unused(1, 0);
  Map record1(64 * 40, 0), labels(4096, 0), record2(64 * 40, 0);
  callext::Args a;
  a.array(E).array(Z).array(F).array(unused).array(record1).array(labels).array(record2);
  if (a.call(feature) != 0) return fail("feature", "refused its arguments");
  res_.features = record1;
  res_.label_map = labels;
  res_.region_count = record1[0];
  // The largest region: its angular centre and its rows.
  const int rows = E[kHeader + 2];
  std::vector<int> size(res_.region_count + 1, 0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < kSamples; ++c)
      if (labels[r * 64 + c] > 0 && labels[r * 64 + c] <= res_.region_count) ++size[labels[r * 64 + c]];
  const int largest = static_cast<int>(std::max_element(size.begin(), size.end()) - size.begin());
  double sx = 0, sy = 0;
  res_.defect_rows = {-1, -1};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < kSamples; ++c)
      if (largest > 0 && labels[r * 64 + c] == largest) {
        const double phi = (45.0 + 360.0 * c / kSamples) * M_PI / 180;
        sx += std::cos(phi), sy += std::sin(phi);
        if (res_.defect_rows[0] < 0) res_.defect_rows[0] = r;
        res_.defect_rows[1] = r;
      }
  res_.defect_angle_deg = largest > 0 ? std::fmod(std::atan2(sy, sx) * 180 / M_PI + 360, 360) : 0;
  map_png("regions_stress.png", labels, 1, 0, std::max(1, res_.region_count), &E);
  char text[160];
  std::snprintf(text, sizeof text, "%d region(s) in stress, %d in rest; largest %d samples centred at %.0f deg, rows %d-%d",
                res_.region_count, record2[0], largest > 0 ? size[largest] : 0, res_.defect_angle_deg,
                res_.defect_rows[0], res_.defect_rows[1]);
  done("feature", text);
  return true;
}

bool Road::bullseyes() {
  auto dw = routine(mirelo_, "polar_dw"), vw = routine(mirelo_, "polar_vw");
  if (!dw || !vw) {
    missing("polar_dw/polar_vw", "polar_dw and polar_vw (libMirelo)");
    return true;
  }
  synthetic::BullseyeLookup lookup = synthetic::make_bullseye_lookup(kSamples);
  Map &S = res_.polar_map;
  const int top = S[kHeader + 16];
  for (int16_t study : {1, 2}) {
    Map distance_weighted(4096, 0), volume_weighted(4096, 0);
    int16_t outlines = 1, scale = 0, unused = 0;
    callext::Args d;
    d.array(S).array(distance_weighted).ref(study).ref(outlines).array(lookup.angle).array(lookup.distance).ref(scale);
    callext::Args v;
    v.array(S).array(study == 1 ? stress_points_ : rest_points_).array(volume_weighted).ref(study).ref(unused);
    v.array(lookup.angle).array(lookup.distance);
    if (d.call(dw) != 0 || v.call(vw) != 0) return fail("polar_dw/polar_vw", "refused their arguments");
    const std::string phase = study == 1 ? "stress" : "rest";
    std::string error;
    picture_ok(write_image_png(path("bullseye_dw_" + phase + ".png"), distance_weighted, 0, top, error),
               "bullseye_dw_" + phase + ".png", error);
    picture_ok(write_image_png(path("bullseye_vw_" + phase + ".png"), volume_weighted, 0, top, error),
               "bullseye_vw_" + phase + ".png", error);
  }
  done("polar_dw/polar_vw", "distance-weighted (with territories) and volume-weighted bull's-eyes of stress and rest");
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
  res_.mean_thickening = sum / (rows * kSamples) / 10.0;
  char text[160];
  std::snprintf(text, sizeof text, "%d frames: mean thickening %.0f%%, largest %d", g, res_.mean_thickening,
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

bool Road::segments() {
  auto defsegread = routine(segout_, "defsegread");
  if (!defsegread || res_.features.empty()) {
    missing("defsegread", "libsegout");
    return true;
  }
  const std::string name = opt_.study_number + ".dat";
  int16_t line2 = 1, conversion = 1;
  float offset = 0;
  Map features = res_.features;
  callext::Args a;
  a.string(path(name)).array(features).ref(line2).string("M").string("SYNTHETIC^GATED").string("CV-" + opt_.study_number);
  a.ref(conversion).ref(offset).array(record_);
  const int32_t rc = a.call(defsegread);
  if (rc != 0) return fail("defsegread", "result " + std::to_string(rc));
  res_.segment_file = path(name);
  res_.outputs.push_back(name);
  done("defsegread", name + ": " + std::to_string(std::min(res_.region_count, 5)) + " defect block(s) of 32 segments");
  return true;
}

bool Road::report() {
  if (res_.segment_file.empty()) {
    missing("Merivox", "libsegout", "no segment value file to report on");
    return true;
  }
  // The expert system (outside the toolbox) reads the segment values and
  // writes its findings beside them.
  const std::string findings_name = opt_.study_number + ".cfv";
  Findings findings;
  std::string error;
  if (!write_findings(res_.segment_file, path(findings_name), "SYNTHETIC^GATED", "CV-" + opt_.study_number, findings,
                      error))
    return fail("Merivox", error);
  res_.findings_file = path(findings_name);
  res_.territory = findings.territory + (findings.reversible ? " (reversible)" : " (fixed)");
  res_.outputs.push_back(findings_name);
  if (!kMerivox[0] || !fs::exists(kMerivox)) {
    missing("Merivox", "Merivox");
    return true;
  }
  if (kRules[0]) fs::copy_file(kRules, path("trans_rules"), fs::copy_options::overwrite_existing);
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display) {
    res_.steps_missing.push_back("Merivox");
    line("Merivox", "skipped: no display (run under xvfb-run)");
    return true;
  }
  // A viewer that cannot be read back stops nothing else of the road.
  ViewerRun viewer;
  if (!show_report(kMerivox, opt_.out_dir, opt_.study_number, "Road", opt_.keep_viewer, viewer, error)) {
    fail("Merivox", error + (opt_.keep_viewer ? " (without a display: DISPLAY= bash scripts/run.sh)" : ""));
    return true;
  }
  res_.report_text = viewer.text;
  {
    std::ofstream out(path("report.txt"), std::ios::binary | std::ios::trunc);
    out << viewer.text;
    if (!out.flush()) return fail("Merivox", "cannot write " + path("report.txt"));
  }
  res_.outputs.push_back("report.txt");
  done("Merivox", "findings for " + res_.territory + " shown on " + display + "; report text in report.txt");
  return true;
}

bool Road::movie() {
  auto avi = routine(avi_, "vorn_create_avi");
  if (!avi) {
    missing("vorn_create_avi", "libVornCreateAVI");
    return true;
  }
  // One frame per short-axis slice of the sampled range: stress on the left,
  // rest on the right, each scaled to its own maximum, three pixels a voxel.
  const int first = std::min(stress_geo_.first, rest_geo_.first);
  const int end = std::max(stress_geo_.end, rest_geo_.end);
  constexpr int kScale = 3;
  int16_t width = 2 * 64 * kScale, height = 64 * kScale, duration = 200, dialog = 0;
  auto top = [](const Map &stack, int a, int b) {
    return std::max<int>(1, *std::max_element(stack.begin() + a * 4096, stack.begin() + b * 4096));
  };
  const int top_stress = top(stress_sa_, first, end), top_rest = top(rest_sa_, first, end);
  const std::string name = "slices.avi";
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  int16_t index = 0;
  for (int s = first; s < end; ++s, ++index) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const bool rest = x >= width / 2;
        const Map &stack = rest ? rest_sa_ : stress_sa_;
        const int px = (x % (width / 2)) / kScale, py = y / kScale;
        const int v = std::clamp<int>(stack[s * 4096 + py * 64 + px], 0, 32767);
        const auto g = static_cast<uint8_t>(std::min(255, v * 255 / (rest ? top_rest : top_stress)));
        // The first row of the data is the bottom row of the picture.
        uint8_t *p = &rgb[(static_cast<size_t>(height - 1 - y) * width + x) * 3];
        p[0] = p[1] = p[2] = g;
      }
    callext::Args a;
    a.string(path(name)).array(rgb).ref(width).ref(height).ref(index).string("MJPG").ref(duration).ref(dialog);
    if (a.call(avi) != 1) return fail("vorn_create_avi", "frame " + std::to_string(index) + " not written");
  }
  int16_t close = -999;
  callext::Args c;
  c.string(path(name)).array(rgb).ref(width).ref(height).ref(close).string("MJPG").ref(duration).ref(dialog);
  if (c.call(avi) != 1) return fail("vorn_create_avi", "the movie was not closed");
  res_.movie_frames = index;
  res_.outputs.push_back(name);
  done("vorn_create_avi", name + ": " + std::to_string(index) + " short-axis slices (stress | rest), Motion JPEG, 5 frames/s");
  return true;
}

bool Road::archive() {
  auto zip = routine(review_, "VornZip");
  if (!zip) {
    missing("VornZip", "libVornReview");
    return true;
  }
  // Everything the road left for review, stored without folders; a fresh
  // archive each run (the library adds to an existing one).
  const std::string name = "review_" + opt_.study_number + ".zip";
  fs::remove(path(name));
  std::vector<std::string> files;
  for (const auto &f : res_.outputs) files.push_back(path(f));
  int16_t count = static_cast<int16_t>(files.size());
  callext::Args a;
  a.string(kZipFolders).string(path(name));
  if (count == 1) a.string(files[0]);
  else a.strings(files);
  a.ref(count);
  const int32_t rc = a.call(zip);
  if (rc != 1 || !fs::exists(path(name))) return fail("VornZip", "result " + std::to_string(rc));
  res_.archive = path(name);
  res_.outputs.push_back(name);
  done("VornZip", name + ": " + std::to_string(count) + " files");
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
  if (!r.thickening_map.empty()) {
    std::snprintf(line, sizeof line, "Wall thickening (gated rest): mean %.0f%%\n", r.mean_thickening);
    s << line;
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
