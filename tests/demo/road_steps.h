// The road's steps, shared by the files that hold them: one object walks the
// steps in order and keeps what passes between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "call_external.h"
#include "dicom_node.h"
#include "map_pictures.h"
#include "road.h"
#include "sa_geometry.h"

namespace road::detail {

namespace fs = std::filesystem;
using Map = std::vector<int16_t>;

constexpr int kHeader = 4032;
constexpr int kStudy2 = 2048;
constexpr int16_t kApicalSteps = 7;  // 8 apical rings: the most the normal levels map
constexpr int16_t kSamples = 40;
constexpr float kPixelSize = 6.4f;   // mm; slices are as thick as pixels are wide

// A routine of a loaded module, or null when the module or the routine is absent.
callext::Routine routine(const std::unique_ptr<callext::Module> &m, const char *name);

// Standard output and error go to a file while it lives: modules that talk
// on the console (the axis finder, the zip library, the codecs of the movie
// writer) keep the progress lines clean.
class ConsoleToFile {
 public:
  explicit ConsoleToFile(const std::string &path);
  ~ConsoleToFile();
  ConsoleToFile(const ConsoleToFile &) = delete;
  ConsoleToFile &operator=(const ConsoleToFile &) = delete;

 private:
  int saved_out_ = -1, saved_err_ = -1;
};

class Road {
 public:
  Road(const Options &o, Results &r, std::ostream &p) : opt_(o), res_(r), out_(p) {}

  int run();

  // Modules by file name; an empty path is a module that is not built.
  struct ModulePaths {
    const char *mirelo, *wallthick, *daxilo, *segout, *tessoly, *avi, *review;
  };
  void load(const ModulePaths &paths);

 private:
  static constexpr int kToolboxSteps = 17;  // the summary is written before the archive
  static constexpr int kStudySteps = 7;     // from the generator's files to the read-back pixels
  int steps_total() const { return kToolboxSteps + (opt_.through_node ? kStudySteps : 0); }

  // One progress line per step; "missing" steps name the routine that is not built.
  void line(const std::string &step, const std::string &text) {
    ++step_;
    const auto now = std::chrono::steady_clock::now();
    res_.step_seconds.emplace_back(step, std::chrono::duration<double>(now - step_start_).count());
    step_start_ = now;
    char head[32];
    std::snprintf(head, sizeof head, "[%2d/%d] ", step_, steps_total());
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
  // A step whose library calls throw: the exception's text is its failure line.
  template <class F>
  bool guarded(const std::string &step, F &&f) {
    try {
      return f();
    } catch (const std::exception &e) {
      return fail(step, e.what());
    }
  }
  std::string path(const std::string &name) const { return (fs::path(opt_.out_dir) / name).string(); }
  // A file in the output folder's work/ folder (made on demand).
  std::string work_path(const std::string &name) const {
    fs::create_directories(fs::path(opt_.out_dir) / "work");
    return (fs::path(opt_.out_dir) / "work" / name).string();
  }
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
    const int first = half == 1 ? 0 : 32;
    const std::string colour = colour_name(name);
    return picture_ok(write_map_png(path(name), map, first, rows, cols, lo, hi, 8, error), name, error) &&
           picture_ok(write_map_colour_png(path(colour), map, first, rows, cols, lo, hi, 8, error), colour, error);
  }

  // The study-management road (road_node.cpp).
  bool acquire();
  bool start_node();
  bool store();
  bool test_location();
  bool open_studies();
  // Runs qtxhost on the library's settings with the script (kept as
  // work/NAME.qtx); returns its answers (kept as work/NAME.log).
  std::string host(const std::string &name, const std::string &script, int timeout_ms, int &exit_code);
  bool list_local();
  bool read_back();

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
  std::chrono::steady_clock::time_point step_start_ = std::chrono::steady_clock::now();

  studyroad::DicomNode node_;  // the bundled node; stopped with the road at the latest
  std::string settings_dir_, location_file_, local_dir_;
  std::vector<std::string> study_ids_;   // the stress and rest studies put into the node
  int location_index_ = -1;              // the location's place in the interface library's list
  bool read_back_ = false;     // the volumes below came through the study library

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

}  // namespace road::detail
