/*
 * Runs the steps of one study in a fixed order and turns the shared Results into text. The public
 * run builds a Road on the caller's options, results and progress stream. Road loads the modules,
 * optionally takes the study through the DICOM node, then walks the toolbox steps up to the
 * archive. Steps are joined by &&, so the first one that returns false ends the walk, and later
 * steps can rely on what earlier ones left in the object. The summary is built from Results alone.
 */
#include "road.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "road_steps.h"

namespace road {

namespace detail {

namespace {

// An empty path or an absent file gives null instead of an exception, so a module that is not
// built stays a null pointer, which routine() passes on as a null routine.
std::unique_ptr<callext::Module> load_module(const char *path) {
  if (!path[0] || !fs::exists(path)) return nullptr;
  return std::make_unique<callext::Module>(path);
}

}  // namespace

// Flushing first sends text already buffered to the old destination; otherwise it would end up in
// the file. If the file cannot be opened, output stays where it was.
ConsoleToFile::ConsoleToFile(const std::string &path) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  saved_out_ = dup(1);
  saved_err_ = dup(2);
  dup2(fd, 1);
  dup2(fd, 2);
  // Descriptors 1 and 2 keep the file open. Being copies of one descriptor they share its offset,
  // so the two streams do not overwrite each other.
  close(fd);
}

// Buffered text must be flushed while 1 and 2 still point to the file, before the saved
// descriptors are put back.
ConsoleToFile::~ConsoleToFile() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (saved_out_ >= 0) dup2(saved_out_, 1), close(saved_out_);
  if (saved_err_ >= 0) dup2(saved_err_, 2), close(saved_err_);
}

callext::Routine routine(const std::unique_ptr<callext::Module> &m, const char *name) {
  return m ? reinterpret_cast<callext::Routine>(m->symbol(name)) : nullptr;
}

void Road::load(const ModulePaths &p) {
  mirelo_ = load_module(p.mirelo);
  wallthick_ = load_module(p.wallthick);
  daxilo_ = load_module(p.daxilo);
  segout_ = load_module(p.segout);
  tessoly_ = load_module(p.tessoly);
  avi_ = load_module(p.avi);
  review_ = load_module(p.review);
}

int Road::run() {
  fs::create_directories(opt_.out_dir);
  // The build defines every module's path, empty when the module is not built.
  load({MIRELO_PATH, WALLTHICK_PATH, DAXILO_PATH, SEGOUT_PATH, TESSOLY_PATH, VORNCREATEAVI_PATH, VORNREVIEW_PATH});
  const bool studies =
      !opt_.through_node ||
      (guarded("dicomize", [&] { return acquire(); }) && guarded("DICOM node", [&] { return start_node(); }) &&
       guarded("store", [&] { return store(); }) && guarded("location test", [&] { return test_location(); }) &&
       guarded("open", [&] { return open_studies(); }) &&
       guarded("study directory", [&] { return list_local(); }) && guarded("read back", [&] { return read_back(); }));
  // Outside the chain, so the node is stopped after a failed study step too; after a good
  // read_back this can be a second stop.
  node_.stop();
  const bool ok = studies && make_study() && normal_record() && find_axis() && reslice() && sample() && reversibility() &&
                  compare() && limits() && features() && bullseyes() && thickening() && digest() && segments() &&
                  report() && movie() && write_summary() && archive();
  return ok && !failed_ ? 0 : 1;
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

}  // namespace detail

std::string summary(const Results &r) {
  std::ostringstream s;
  char line[256];
  std::snprintf(line, sizeof line, "Long axis: angle 1 %.1f deg, angle 2 %.1f deg, centre (%.1f, %.1f, %.1f)%s\n",
                r.axis_angles[0], r.axis_angles[1], r.axis_centre[0], r.axis_centre[1], r.axis_centre[2],
                r.axis_found ? "" : " (from the study's construction: no axis finder)");
  s << line;
  // The end fields are exclusive, hence the - 1: first 12 and end 40 print as 12-39.
  std::snprintf(line, sizeof line, "Reslice: %.1f deg, %.1f deg; stress slices %d-%d, rest slices %d-%d\n",
                r.reslice_angles[0], r.reslice_angles[1], r.stress.first, r.stress.end - 1, r.rest.first,
                r.rest.end - 1);
  s << line;
  if (r.compared) {
    // The divisor is at least 1, so an empty map prints 0.0%; 30 of 400 samples give 7.5%.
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
  if (!r.location_report.empty()) s << "\nLocation test:\n" << r.location_report;
  if (!r.local_studies.empty()) {
    s << "\nLocal studies (studies/):\n";
    for (const auto &line : r.local_studies) s << "  " << line << "\n";
    if (!r.multi_saver.empty()) s << "Multi-study: " << std::filesystem::path(r.multi_saver).filename().string() << "\n";
    s << "Files transferred:\n";
    for (const auto &file : r.local_files) s << "  " << std::filesystem::path(file).filename().string() << "\n";
  }
  if (!r.step_seconds.empty()) s << "\nStep times:\n" << step_table(r);
  if (!r.steps_missing.empty()) {
    s << "Steps not run (module not built):";
    for (const auto &m : r.steps_missing) s << " " << m;
    s << "\n";
  }
  return s.str();
}

// The total adds the unrounded times, so it can differ from the printed column: two steps of
// 0.0004 s show 0.000 each and a total of 0.001.
std::string step_table(const Results &r) {
  std::ostringstream s;
  double total = 0;
  char line[160];
  for (const auto &[step, seconds] : r.step_seconds) {
    std::snprintf(line, sizeof line, "  %-20s %7.3f s\n", step.c_str(), seconds);
    s << line;
    total += seconds;
  }
  std::snprintf(line, sizeof line, "  %-20s %7.3f s\n", "total", total);
  s << line;
  return s.str();
}

// An exception that escapes a step ends here as status 1, after the Road has been destroyed by
// unwinding; results keep what was filled in before it.
int run(const Options &options, Results &results, std::ostream &progress) {
  try {
    return detail::Road(options, results, progress).run();
  } catch (const std::exception &ex) {
    progress << "road: " << ex.what() << std::endl;
    return 1;
  }
}

}  // namespace road
