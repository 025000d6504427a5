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

class ToolboxRoad : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "toolbox-road-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    options_.out_dir = tmpl;
    // The crypto layer's key container lives in the settings root: keep it here.
    setenv("QTX_SETTINGS_DIR", (fs::path(tmpl) / "settings").c_str(), 1);
    std::ostringstream progress;
    rc_ = road::run(options_, results_, progress);
    progress_ = progress.str();
  }
  static void TearDownTestSuite() { fs::remove_all(options_.out_dir); }

  static road::Options options_;
  static road::Results results_;
  static std::string progress_;
  static int rc_;
};

road::Options ToolboxRoad::options_;
road::Results ToolboxRoad::results_;
std::string ToolboxRoad::progress_;
int ToolboxRoad::rc_ = -1;

TEST_F(ToolboxRoad, EveryStepRunsWithOneProgressLine) {
  ASSERT_EQ(rc_, 0) << progress_;
  EXPECT_EQ(progress_.find("FAILED"), std::string::npos) << progress_;
  const size_t lines = std::count(progress_.begin(), progress_.end(), '\n');
  EXPECT_EQ(lines, results_.steps_run.size() + results_.steps_missing.size()) << progress_;
  for (const char *step : {"vorn_nml_text", "sliceidl", "hybrid_sample", "summary"})
    EXPECT_NE(std::find(results_.steps_run.begin(), results_.steps_run.end(), step), results_.steps_run.end()) << step;
}

TEST_F(ToolboxRoad, ResliceBringsTheLongAxisOntoTheSlices) {
  ASSERT_EQ(rc_, 0) << progress_;
  const auto &d = options_.design;
  const auto truth = synthetic::axis_angles(d);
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
  EXPECT_LE(results_.defect_rows[0], 2) << "the defect reaches the apex";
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
  if (results_.report_text.empty()) GTEST_SKIP() << "report viewer not built";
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
