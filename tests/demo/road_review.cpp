// The review steps: the expert system's findings shown by the report viewer,
// the movie of the short-axis slices and the review archive.
#include "road_steps.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "expert_system.h"
#include "report_viewer.h"

namespace road::detail {

namespace {

// Where the build put the report viewer, its translation rules and the zip
// library (empty when not built).
const char *const kMerivox = MERIVOX_PATH;
const char *const kRules = MERIVOX_RULES;
const char *const kZipFolders = ZIP_LIBRARY_FOLDERS;

}  // namespace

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
  auto call = [&](int16_t frame) {
    callext::Args a;
    a.string(path(name)).array(rgb).ref(width).ref(height).ref(frame).string("MJPG").ref(duration).ref(dialog);
    return a.call(avi) == 1;
  };
  bool written = true;
  out_.flush();
  {
    ConsoleToFile log(work_path("movie.log"));  // the codecs' remarks
    for (int s = first; written && s < end; ++s, ++index) {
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
      written = call(index);
    }
    if (written) written = call(-999);  // closes the movie
  }
  if (!written) return fail("vorn_create_avi", "the movie was not written (see work/movie.log)");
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
  out_.flush();
  int32_t rc;
  {
    ConsoleToFile log(work_path("archive.log"));  // the zip library lists what it adds
    rc = a.call(zip);
  }
  if (rc != 1 || !fs::exists(path(name))) return fail("VornZip", "result " + std::to_string(rc));
  res_.archive = path(name);
  res_.outputs.push_back(name);
  done("VornZip", name + ": " + std::to_string(count) + " files");
  return true;
}

}  // namespace road::detail
