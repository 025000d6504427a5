// The toolbox road end to end on the bundled synthetic study: the results are
// checked against the construction of the study (axis, defect position,
// reversibility, wall thickening) and against independent tools (OpenSSL's
// MD5, ImageMagick's PNG reader).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "normal_record.h"
#include "road.h"

namespace {

namespace fs = std::filesystem;
constexpr int kHeader = 4032;

double sample_angle(int column) { return std::fmod(45.0 + 9.0 * column, 360.0); }

// Angular distance from a sample's angle to the design's defect range.
double outside_by(const synthetic::StudyDesign &d, double angle) {
  if (synthetic::in_defect(d, angle, d.defect_from_apex)) return 0;
  auto gap = [](double a, double b) {
    const double g = std::fabs(std::fmod(a - b + 540.0, 360.0) - 180.0);
    return g;
  };
  return std::min(gap(angle, d.defect_from_deg), gap(angle, d.defect_to_deg));
}

std::string run_text(const std::string &command) {
  std::string text;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) text += buf;
    pclose(p);
  }
  return text;
}

// One walk of the road, made on first use and kept for the tests that read it.
struct RoadRun {
  road::Options options;
  road::Results results;
  std::string progress;
  int rc = -1;
};

std::vector<std::string> g_folders;

const RoadRun &walk(bool reversible) {
  static RoadRun runs[2];
  RoadRun &r = runs[reversible ? 1 : 0];
  if (r.rc != -1) return r;
  std::string tmpl = (fs::temp_directory_path() / "toolbox-road-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder");
  g_folders.push_back(tmpl);
  // The crypto layer's key container lives in the settings root: keep it here.
  setenv("QTX_SETTINGS_DIR", (fs::path(tmpl) / "settings").c_str(), 1);
  r.options.out_dir = tmpl;
  r.options.design.reversible = reversible;
  std::ostringstream progress;
  r.rc = road::run(r.options, r.results, progress);
  r.progress = progress.str();
  return r;
}

class Cleanup : public testing::Environment {
 public:
  void TearDown() override {
    for (const auto &f : g_folders) fs::remove_all(f);
  }
};
const auto *const g_cleanup = testing::AddGlobalTestEnvironment(new Cleanup);

// The bundled default: a reversible defect.
class ToolboxRoad : public testing::Test {
 protected:
  void SetUp() override {
    const RoadRun &r = walk(true);
    ASSERT_EQ(r.rc, 0) << r.progress;
  }
  const road::Options &options_ = walk(true).options;
  const road::Results &results_ = walk(true).results;
  const std::string &progress_ = walk(true).progress;
  const int rc_ = walk(true).rc;
};

TEST_F(ToolboxRoad, EveryStepRunsWithOneProgressLine) {
  ASSERT_EQ(rc_, 0) << progress_;
  EXPECT_EQ(progress_.find("FAILED"), std::string::npos) << progress_;
  const size_t lines = std::count(progress_.begin(), progress_.end(), '\n');
  EXPECT_EQ(lines, results_.steps_run.size() + results_.steps_missing.size()) << progress_;
  // Every step whose module the build made has run.
  const std::pair<const char *, bool> steps[] = {
      {"vorn_nml_text", TESSOLY_BUILT},   {"lvaxis_idlsub", DAXILO_BUILT},       {"sliceidl", DAXILO_BUILT},
      {"hybrid_sample", MIRELO_BUILT},    {"reverse", MIRELO_BUILT},             {"vorn_normal", MIRELO_BUILT},
      {"return_limits", MIRELO_BUILT},    {"feature", MIRELO_BUILT},             {"polar_dw/polar_vw", MIRELO_BUILT},
      {"thickening", WALLTHICK_BUILT},    {"vorn_md5", MIRELO_BUILT},            {"defsegread", SEGOUT_BUILT},
      {"Merivox", MERIVOX_BUILT},         {"vorn_create_avi", VORNCREATEAVI_BUILT}, {"summary", true},
      {"VornZip", VORNREVIEW_BUILT}};
  for (const auto &[step, built] : steps) {
    const bool ran = std::find(results_.steps_run.begin(), results_.steps_run.end(), step) != results_.steps_run.end();
    EXPECT_EQ(ran, built) << step;
  }
}

TEST_F(ToolboxRoad, ResliceBringsTheLongAxisOntoTheSlices) {
  ASSERT_EQ(rc_, 0) << progress_;
  const auto &d = options_.design;
  const auto truth = synthetic::axis_angles(d);
  EXPECT_TRUE(results_.axis_found) << "the axis comes from lvaxis_idlsub";
  EXPECT_NEAR(results_.axis_angles[0], truth[0], 5.0);
  EXPECT_NEAR(results_.axis_angles[1], truth[1], 5.0);
  EXPECT_NEAR(results_.reslice_angles[0], d.angle_a_deg, 5.0);
  EXPECT_NEAR(results_.reslice_angles[1], d.angle_b_deg, 5.0);
  // The ventricle is centred in the short-axis slices and starts at its apex.
  EXPECT_NEAR(results_.stress.cx, 32, 1.5);
  EXPECT_NEAR(results_.stress.cy, 32, 1.5);
  EXPECT_NEAR(results_.stress.radius, d.wall_radius, 1.0);
  // The reslice turns about the centre the axis finder returned (or the
  // design's): the apex moves against its offset along the axis.
  const auto m = synthetic::reslice_matrix(d.angle_a_deg, d.angle_b_deg);
  double along = 0;
  for (int i = 0; i < 3; ++i) along += (results_.axis_centre[i] - d.centre[i]) * m[i][0];
  const double apex = d.size / 2 + synthetic::apex_position(d) - along;
  EXPECT_NEAR(results_.apex_slice, apex, 3.0);
}

TEST_F(ToolboxRoad, StressDefectLiesWherePlacedAndIsReversible) {
  ASSERT_EQ(rc_, 0) << progress_;
  const auto &d = options_.design;
  const auto &m = results_.polar_map;
  const int rows = m[kHeader + 2], apical = m[kHeader + 3], top = m[kHeader + 16];
  ASSERT_GT(rows, apical);
  int cold = 0, cold_astray = 0, cold_basal = 0, in_range = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 40; ++c) {
      const double angle = sample_angle(c);
      if (outside_by(d, angle) == 0 && r < apical + 6) ++in_range;
      if (m[r * 64 + c] * 10 >= top * 6) continue;
      ++cold;
      if (outside_by(d, angle) > 9.0) ++cold_astray;  // more than one sample off
      if (r >= rows - 4) ++cold_basal;
    }
  EXPECT_GT(cold, in_range / 2) << "defect too small";
  EXPECT_EQ(cold_astray, 0);
  EXPECT_EQ(cold_basal, 0) << "the defect stops short of the base";

  // The rest half has no defect (reversible); reverse shows rest above stress.
  if (results_.difference_map.empty()) GTEST_SKIP() << "reverse not built";
  double inside = 0, outside = 0;
  int ni = 0, no = 0;
  for (int r = apical; r < apical + 6; ++r)
    for (int c = 0; c < 40; ++c) {
      const double v = results_.difference_map[r * 64 + c];
      if (outside_by(d, sample_angle(c)) == 0) inside += v, ++ni;
      else if (outside_by(d, sample_angle(c)) > 30) outside += v, ++no;
    }
  ASSERT_GT(ni, 0);
  ASSERT_GT(no, 0);
  EXPECT_GT(inside / ni, 400) << "reversible defect: rest well above stress";
  EXPECT_LT(std::fabs(outside / no), 100) << "normal wall: no difference";
}

TEST_F(ToolboxRoad, ComparisonFindsOneRegionInThePlacedTerritory) {
  ASSERT_EQ(rc_, 0) << progress_;
  if (!results_.compared) GTEST_SKIP() << "vorn_normal not built";
  const auto &d = options_.design;
  // The defect covers a quarter of the ring over the apical 14 of 24 voxels.
  const double percent = 100.0 * results_.defect_pixels / results_.used_pixels;
  EXPECT_GT(percent, 8.0);
  EXPECT_LT(percent, 20.0);
  EXPECT_EQ(results_.marked_pixels, results_.defect_pixels) << "a reversible defect is marked throughout";
  ASSERT_EQ(results_.region_count, 1);
  const double centre = (d.defect_from_deg + d.defect_to_deg) / 2;
  EXPECT_NEAR(results_.defect_angle_deg, centre, 12.0);
  const int rows = results_.polar_map[kHeader + 2];
  EXPECT_LT(results_.defect_rows[0], results_.stress.apical) << "the defect reaches the apical rings";
  EXPECT_LT(results_.defect_rows[1], rows - 4) << "and stops short of the base";
}

// The segment value file names the anterior and septal-anterior half-walls
// (sectors al, as, sa: 45-180 degrees) and no basal segment.
TEST_F(ToolboxRoad, SegmentValuesLieInTheDefectSectors) {
  ASSERT_EQ(rc_, 0) << progress_;
  if (results_.segment_file.empty()) GTEST_SKIP() << "defsegread not built";
  std::ifstream in(results_.segment_file);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line.substr(0, line.find('\r')));
  ASSERT_EQ(lines.size(), 4u + 2 * 33);
  EXPECT_EQ(lines[3], "1");
  int named = 0;
  for (size_t i = 4; i < lines.size(); ++i) {
    if (lines[i].size() < 5 || lines[i][3] != ' ') continue;
    const std::string segment = lines[i].substr(0, 3);
    const double value = std::stod(lines[i].substr(4));
    if (value == -1.0) continue;
    ++named;
    EXPECT_TRUE(segment.rfind("al", 0) == 0 || segment.rfind("as", 0) == 0 || segment.rfind("sa", 0) == 0) << segment;
    EXPECT_NE(segment[2], 'b') << segment << " is basal";
    EXPECT_GT(value, 0.2) << segment;
  }
  EXPECT_GE(named, 6);
}

// The findings name the territory that holds the defect, and the report
// viewer's text names it too.
TEST_F(ToolboxRoad, ReportNamesTheTerritory) {
  ASSERT_EQ(rc_, 0) << progress_;
  if (results_.findings_file.empty()) GTEST_SKIP() << "no segment value file";
  EXPECT_EQ(results_.territory, "LAD (reversible)");
  if (!MERIVOX_BUILT) GTEST_SKIP() << "report viewer not built";
  const std::string &text = results_.report_text;
  EXPECT_NE(text.find("FINDINGS:"), std::string::npos) << text;
  EXPECT_NE(text.find("disease in the LAD"), std::string::npos) << text;
  EXPECT_NE(text.find("ischemia"), std::string::npos) << text;
  std::ifstream saved(fs::path(options_.out_dir) / "report.txt");
  std::stringstream copy;
  copy << saved.rdbuf();
  EXPECT_EQ(copy.str(), text);
}

TEST_F(ToolboxRoad, WallThickeningMatchesTheGatedFrames) {
  ASSERT_EQ(rc_, 0) << progress_;
  if (results_.thickening_map.empty()) GTEST_SKIP() << "thickening not built";
  const auto &t = results_.thickening_map;
  const int rows = t[kHeader + 2];
  // Counts rise by the design's fraction; the time smoothing of three frames
  // keeps (2 + 2 cos(2 pi / 8)) / 4 of the first harmonic.
  const double expected = 1000 * options_.design.thickening * (2 + 2 * std::cos(2 * M_PI / 8)) / 4;
  double sum = 0;
  for (int r = 2; r < rows - 2; ++r)
    for (int c = 0; c < 40; ++c) sum += t[r * 64 + c];
  EXPECT_NEAR(sum / ((rows - 4) * 40), expected, 0.15 * expected);
}

// The movie and the archive, read back by FFmpeg's and Info-ZIP's own tools.
TEST_F(ToolboxRoad, MovieAndArchiveReadBackWithIndependentTools) {
  if (VORNCREATEAVI_BUILT) {
    ASSERT_GT(results_.movie_frames, 0) << progress_;
    const fs::path movie = fs::path(options_.out_dir) / "slices.avi";
    const std::string info = run_text("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                                      movie.string() + "' 2>&1");
    EXPECT_EQ(info, "mjpeg,384,192," + std::to_string(results_.movie_frames) + "\n");
    EXPECT_EQ(results_.movie_frames, results_.stress.end - results_.stress.first);
  }
  if (VORNREVIEW_BUILT) {
    ASSERT_FALSE(results_.archive.empty()) << progress_;
    const std::string test = run_text("unzip -tq '" + results_.archive + "' 2>&1");
    EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
    const std::string names = run_text("unzip -Z1 '" + results_.archive + "' 2>&1");
    for (const char *name : {"polar_stress.png", "bullseye_dw_stress.png", "thickening.png", "summary.txt"})
      EXPECT_NE(names.find(std::string(name) + "\n"), std::string::npos) << name << " not in\n" << names;
  }
  if (!VORNCREATEAVI_BUILT && !VORNREVIEW_BUILT) GTEST_SKIP() << "movie and archive modules not built";
}

TEST_F(ToolboxRoad, RecordDigestAgreesWithOpenSsl) {
  ASSERT_EQ(rc_, 0) << progress_;
  if (results_.record_md5.empty()) GTEST_SKIP() << "vorn_md5 not built";
  const std::string bytes = synthetic::record_bytes(synthetic::make_normal_record());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr), 1);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < length; ++i) std::snprintf(two, sizeof two, "%02x", digest[i]), hex += two;
  EXPECT_EQ(results_.record_md5, hex);
}

TEST_F(ToolboxRoad, OutputFolderHoldsReadablePicturesAndSummary) {
  ASSERT_EQ(rc_, 0) << progress_;
  for (const auto &name : results_.outputs) {
    const fs::path p = fs::path(options_.out_dir) / name;
    ASSERT_TRUE(fs::exists(p)) << name;
    if (p.extension() == ".png") {
      const std::string info = run_text("identify -format '%m %w %h' '" + p.string() + "' 2>&1");
      EXPECT_EQ(info.rfind("PNG ", 0), 0u) << name << ": " << info;
    }
  }
  for (const char *name : {"polar_stress.png", "polar_rest.png", "summary.txt"})
    EXPECT_TRUE(fs::exists(fs::path(options_.out_dir) / name)) << name;
  std::ifstream in(fs::path(options_.out_dir) / "summary.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Long axis: angle 1"), std::string::npos) << text.str();
}

}  // namespace

namespace {

// A fixed defect: still cold at rest, and the wall there hardly thickens.
TEST(ToolboxRoadFixedDefect, ShowsNoReversibilityAndLittleThickening) {
  const RoadRun &r = walk(false);
  ASSERT_EQ(r.rc, 0) << r.progress;
  const auto &d = r.options.design;
  if (r.results.compared) {
    EXPECT_GT(r.results.defect_pixels, 0);
    EXPECT_LT(r.results.marked_pixels, r.results.defect_pixels / 10) << "a fixed defect is not marked reversible";
    // The axis found on a rest volume that keeps the defect is a degree or
    // two off, which may leave a sliver of the defect as a second region;
    // the largest region lies where the defect was placed.
    EXPECT_GE(r.results.region_count, 1) << r.progress;
    EXPECT_NEAR(r.results.defect_angle_deg, (d.defect_from_deg + d.defect_to_deg) / 2, 12.0) << r.progress;
  }
  if (!r.results.territory.empty()) {
    EXPECT_EQ(r.results.territory, "LAD (fixed)");
  }
  if (!r.results.report_text.empty()) {
    EXPECT_NE(r.results.report_text.find("infarction"), std::string::npos) << r.results.report_text;
  }
  ASSERT_FALSE(r.results.thickening_map.empty());
  const auto &t = r.results.thickening_map;
  const int apical = r.results.rest.apical;
  double inside = 0, outside = 0;
  int ni = 0, no = 0;
  for (int row = apical; row < apical + 6; ++row)
    for (int c = 0; c < 40; ++c) {
      const double angle = sample_angle(c);
      if (outside_by(d, angle) == 0 && angle > d.defect_from_deg + 15 && angle < d.defect_to_deg - 15)
        inside += t[row * 64 + c], ++ni;
      else if (outside_by(d, angle) > 30)
        outside += t[row * 64 + c], ++no;
    }
  ASSERT_GT(ni, 0);
  ASSERT_GT(no, 0);
  EXPECT_LT(inside / ni, 0.5 * outside / no) << "thickening in the scar";
}

}  // namespace
