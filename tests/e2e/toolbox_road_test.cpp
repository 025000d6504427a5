// The toolbox road end to end on the bundled synthetic study: the results are
// checked against the construction of the study (axis, defect position,
// reversibility, wall thickening) and against independent tools (OpenSSL's
// MD5, ImageMagick's PNG reader).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "colour_scale.h"
#include "dicom_node.h"
#include "normal_record.h"
#include "road.h"
#include "RunApart.h"
#include "RunCapture.h"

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

// What a program printed, standard error included.  Spawned, not run
// through proc::run: its two forks of this process cost more under
// AddressSanitizer than the short tools' whole runs.
std::string run_text(const std::vector<std::string> &argv) {
  return proc_testing::RunApart(proc::find_in_path(argv[0]), argv, 300000, proc_testing::ErrorsTo::Output).output;
}

// One walk of the road, made on first use and kept for the tests that read it.
struct RoadRun {
  road::Options options;
  road::Results results;
  std::string progress;
  int rc = -1;
};

std::vector<std::string> g_folders;

std::string temp_folder(const char *stem) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder");
  g_folders.push_back(tmpl);
  return tmpl;
}

// The reversible walk goes through a node the test runs itself, as a user's
// own node (the --node option): it stays up for the checks against it.  The
// fixed-defect walk uses the main job's bundled node.
studyroad::DicomNode g_node;
int g_receive_port = 0;

const RoadRun &walk(bool reversible) {
  static RoadRun runs[2];
  RoadRun &r = runs[reversible ? 1 : 0];
  if (r.rc != -1) return r;
  const std::string tmpl = temp_folder("toolbox-road");
  // The library's settings and the crypto layer's key container live in the settings root: keep them here.
  setenv("QTX_SETTINGS_DIR", (fs::path(tmpl) / "settings").c_str(), 1);
  r.options.out_dir = tmpl;
  r.options.design.reversible = reversible;
  if (reversible) {
    g_receive_port = studyroad::free_loopback_port();
    std::string error;
    if (!g_node.start(temp_folder("own-node"), "ROADTEST", g_receive_port, error))
      throw std::runtime_error("the test's node: " + error);
    r.options.own_node = true;
    r.options.node.host = "127.0.0.1";
    r.options.node.port = g_node.port();
    r.options.node.called_ae = studyroad::DicomNode::kTitle;
    r.options.node.calling_ae = "ROADTEST";
    r.options.node.receive_port = g_receive_port;
  }
  std::ostringstream progress;
  r.rc = road::run(r.options, r.results, progress);
  r.progress = progress.str();
  return r;
}

class Cleanup : public testing::Environment {
 public:
  void TearDown() override {
    g_node.stop();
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
      {"dicomize", true},                 {"DICOM node", true},                  {"store", true},
      {"location test", true},            {"open", true},                        {"study directory", true},
      {"read back", true},                {"study", true},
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
    const std::string info = run_text({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                       "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                       "csv=p=0", movie.string()});
    EXPECT_EQ(info, "mjpeg,384,192," + std::to_string(results_.movie_frames) + "\n");
    EXPECT_EQ(results_.movie_frames, results_.stress.end - results_.stress.first);
  }
  if (VORNREVIEW_BUILT) {
    ASSERT_FALSE(results_.archive.empty()) << progress_;
    const std::string test = run_text({"unzip", "-tq", results_.archive});
    EXPECT_NE(test.find("No errors detected"), std::string::npos) << test;
    const std::string names = run_text({"unzip", "-Z1", results_.archive});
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
  // Every picture read by one run of ImageMagick's identify, a line each in
  // order (a start of identify costs more than reading a picture).
  std::vector<std::string> pictures, identify = {"identify", "-format", "%m %w %h\n"};
  for (const auto &name : results_.outputs) {
    const fs::path p = fs::path(options_.out_dir) / name;
    ASSERT_TRUE(fs::exists(p)) << name;
    if (p.extension() == ".png") {
      pictures.push_back(name);
      identify.push_back(p.string());
    }
  }
  if (!pictures.empty()) {
    std::istringstream lines(run_text(identify));
    std::vector<std::string> infos;
    for (std::string line; std::getline(lines, line);) infos.push_back(line);
    ASSERT_EQ(infos.size(), pictures.size()) << ::testing::PrintToString(infos);
    for (size_t i = 0; i < pictures.size(); ++i)
      EXPECT_EQ(infos[i].rfind("PNG ", 0), 0u) << pictures[i] << ": " << infos[i];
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

namespace {

std::string md5_hex(const void *data, size_t n) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, n, digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < length; ++i) std::snprintf(two, sizeof two, "%02x", digest[i]), hex += two;
  return hex;
}

std::string read_text(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The values of one tag in dcmdump's listing of a file ("[value]" texts).
std::vector<std::string> dump_values(const std::string &file, const std::string &tag) {
  std::vector<std::string> values;
  std::istringstream lines(run_text({"dcmdump", "+P", tag, file}));
  for (std::string line; std::getline(lines, line);) {
    const size_t open = line.find('['), close = line.find(']');
    if (open != std::string::npos && close > open) values.push_back(line.substr(open + 1, close - open - 1));
  }
  return values;
}

// The pixels the toolbox reads back are the generator's, frame by frame:
// stress slices, rest slices, then each gated frame's slices.
TEST_F(ToolboxRoad, PixelsReadBackEqualTheGenerators) {
  ASSERT_EQ(rc_, 0) << progress_;
  const auto &d = options_.design;
  std::vector<std::vector<int16_t>> volumes = {synthetic::make_volume(d, synthetic::Phase::stress),
                                               synthetic::make_volume(d, synthetic::Phase::rest)};
  for (int f = 0; f < d.frames; ++f) volumes.push_back(synthetic::make_volume(d, synthetic::Phase::rest, f));
  std::vector<std::string> expected;
  const size_t slice = static_cast<size_t>(d.size) * d.size;
  for (const auto &v : volumes)
    for (int z = 0; z < d.size; ++z) expected.push_back(md5_hex(v.data() + z * slice, slice * 2));
  ASSERT_EQ(results_.frame_md5.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(results_.frame_md5[i], expected[i]) << "frame " << i;
}

// findscu asks the node for every image of the patient: exactly the files put.
TEST_F(ToolboxRoad, NodeHoldsExactlyTheFilesPut) {
  ASSERT_EQ(rc_, 0) << progress_;
  ASSERT_EQ(results_.dicom_files.size(), 3u);
  std::set<std::string> put;
  for (const auto &file : results_.dicom_files) {
    const auto uids = dump_values(file, "0008,0018");
    ASSERT_EQ(uids.size(), 1u) << file;
    put.insert(uids[0]);
  }
  // The node answers level by level: studies of the patient, their series, their images.
  std::string answers;
  // Each answer is written as a file (-X) and read back with dcmdump.
  const std::string work = temp_folder("findscu");
  int round = 0;
  // keys: the query's "tag=value" keys, each given with -k.
  auto find = [&](const std::vector<std::string> &keys, const std::string &tag) {
    const fs::path out = fs::path(work) / std::to_string(++round);
    fs::create_directories(out);
    std::vector<std::string> argv{"findscu", "-S", "-X", "-od", out.string(), "-aet", "ROADTEST", "-aec", "STORAGE"};
    for (const auto &key : keys) argv.insert(argv.end(), {"-k", key});
    argv.insert(argv.end(), {"-k", tag, "127.0.0.1", std::to_string(options_.node.port)});
    answers += run_text(argv);
    std::vector<std::string> values;
    for (const auto &entry : fs::directory_iterator(out))
      for (const auto &v : dump_values(entry.path().string(), tag)) values.push_back(v);
    return values;
  };
  std::multiset<std::string> found;
  const std::string patient = "0010,0020=" + options_.patient_id;
  for (const auto &study : find({"0008,0052=STUDY", patient}, "0020,000d"))
    for (const auto &series : find({"0008,0052=SERIES", "0020,000d=" + study}, "0020,000e"))
      for (const auto &image : find({"0008,0052=IMAGE", "0020,000d=" + study, "0020,000e=" + series}, "0008,0018"))
        found.insert(image);
  EXPECT_EQ(found, std::multiset<std::string>(put.begin(), put.end())) << answers;
}

// The multi-study that Select A Study's Multi Study dialog made names the
// template and the savers of the stress study, the rest study and the gated
// rest series, whose images come from two DICOM studies.
TEST_F(ToolboxRoad, MultiStudySaverNamesBothStudies) {
  ASSERT_EQ(rc_, 0) << progress_;
  ASSERT_FALSE(results_.multi_saver.empty());
  const std::string saver = read_text(results_.multi_saver);
  EXPECT_NE(saver.find("study type := mlti"), std::string::npos) << saver;
  EXPECT_NE(saver.find("template name := Stress Rest"), std::string::npos) << saver;
  std::vector<std::string> ids;
  std::set<std::string> study_uids;
  std::istringstream lines(saver);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("study file := ");
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + 14);
    if (!name.empty() && name.back() == '\r') name.pop_back();
    const fs::path sub = fs::path(results_.multi_saver).parent_path() / name;
    const std::string text = read_text(sub);
    const size_t id = text.find("study id := ");
    ASSERT_NE(id, std::string::npos) << sub;
    ids.push_back(text.substr(id + 12, text.find('\r', id) - id - 12));
    const size_t image = text.find("image file := ");
    ASSERT_NE(image, std::string::npos) << sub;
    const std::string file = text.substr(image + 14, text.find('\r', image) - image - 14);
    for (const auto &uid : dump_values((sub.parent_path() / file).string(), "0020,000d")) study_uids.insert(uid);
  }
  ASSERT_EQ(ids.size(), 3u) << saver;
  // One study of each series, in whatever order the multi-study keeps them.
  std::multiset<std::string> series;
  for (const auto &id : ids) series.insert(id.substr(0, id.find(':')));
  EXPECT_EQ(series, (std::multiset<std::string>{"GATED REST", "REST", "STRESS"})) << saver;
  EXPECT_EQ(study_uids.size(), 2u) << "the stress study and the rest study";
  EXPECT_EQ(results_.multi_names.size(), 3u);
  // The grouping came from the host: Select A Study's Multi Study dialog, then
  // OpenLocation's one file, a multi-study saver in the library's temporary folder.
  const std::string host = read_text(fs::path(options_.out_dir) / "work" / "open_studies.log");
  EXPECT_NE(host.find("{\"dialog\": \"Multi Study\"}"), std::string::npos) << host;
  // The facade's answer: {"op": "OpenLocation", "result": 1, "out": [], "files": [...], ...}.
  const size_t files = host.find("\"result\": 1, \"out\": [], \"files\": [\"");
  ASSERT_NE(files, std::string::npos) << host;
  const std::string opened = host.substr(files, host.find('\n', files) - files);
  EXPECT_NE(opened.find("/BrondiDLLTMP/xfer_"), std::string::npos) << opened;
  EXPECT_NE(opened.find(".qvt\"], \"may_delete\": "), std::string::npos) << opened;
  // The study directory lists the grouped study from the folder's index.
  ASSERT_EQ(results_.local_studies.size(), 1u);
  EXPECT_NE(results_.local_studies[0].find("mlti"), std::string::npos) << results_.local_studies[0];
  EXPECT_TRUE(fs::exists(fs::path(options_.out_dir) / "studies" / "Brondi.qvi"));
}

// A node that keeps earlier runs' studies of the same patient: a second run
// fetches only the two studies it put.
TEST_F(ToolboxRoad, SecondRunOnTheSameNodeTakesOnlyItsOwnStudies) {
  ASSERT_EQ(rc_, 0) << progress_;
  road::Options again = options_;
  again.out_dir = temp_folder("toolbox-road-again");
  setenv("QTX_SETTINGS_DIR", (fs::path(again.out_dir) / "settings").c_str(), 1);
  road::Results results;
  std::ostringstream progress;
  ASSERT_EQ(road::run(again, results, progress), 0) << progress.str();
  EXPECT_EQ(results.local_files.size(), 3u);
  EXPECT_EQ(results.frame_md5, results_.frame_md5);
}

// The summary carries the location test's report, the local studies and the
// step times.
TEST_F(ToolboxRoad, SummaryGivesLocationReportStudiesAndStepTimes) {
  ASSERT_EQ(rc_, 0) << progress_;
  const std::string text = read_text(fs::path(options_.out_dir) / "summary.txt");
  for (const char *line : {"IP address is: 127.0.0.1", "Do DICOM Echo test:  Passed.",
                           "DICOM Request Move Association:      PASSED.", "Test PASSED."})
    EXPECT_NE(text.find(line), std::string::npos) << line << " not in\n" << text;
  EXPECT_NE(text.find("Local studies (studies/):"), std::string::npos) << text;
  EXPECT_NE(text.find("Step times:"), std::string::npos) << text;
  for (const char *step : {"dicomize", "store", "open", "read back", "hybrid_sample"})
    EXPECT_NE(text.find(std::string("  ") + step + " "), std::string::npos) << step;
  EXPECT_EQ(read_text(fs::path(options_.out_dir) / "location_report.txt"), results_.location_report);
  const std::string table = road::step_table(results_);
  EXPECT_NE(table.find("  total "), std::string::npos) << table;
}

// Colour pictures beside the grey ones: RGB, black outside the bull's-eye's
// disc, coloured inside it, as ImageMagick reads them.
TEST_F(ToolboxRoad, ColourPicturesAreBlackOutsideTheMap) {
  ASSERT_EQ(rc_, 0) << progress_;
  if (!MIRELO_BUILT) GTEST_SKIP() << "no bull's-eye";
  const fs::path picture = fs::path(options_.out_dir) / "bullseye_dw_stress_colour.png";
  ASSERT_TRUE(fs::exists(picture));
  auto pixel = [&](int x, int y) {
    return run_text({"convert", picture.string(), "-format", "%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]",
                     "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "info:-"});
  };
  EXPECT_EQ(pixel(2, 2), "0,0,0");
  EXPECT_EQ(pixel(380, 380), "0,0,0");
  EXPECT_NE(pixel(192, 300), "0,0,0");
  EXPECT_NE(run_text({"identify", "-format", "%[channels]", picture.string()}).find("rgb"), std::string::npos);
}

// Brightness rises steadily along the colour table, from dark to light, so a
// higher count never looks darker.
TEST(ColourScale, BrightnessRisesAlongTheTable) {
  double previous = -1;
  for (int i = 0; i <= 100; ++i) {
    const auto c = road::perceptual_colour(i / 100.0);
    const double luma = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    EXPECT_GT(luma, previous) << "at " << i;
    previous = luma;
  }
  const auto low = road::perceptual_colour(0), high = road::perceptual_colour(1);
  EXPECT_LT(low[0] + low[1] + low[2], 200);
  EXPECT_GT(high[0] + high[1], 400);
  EXPECT_NE(low, (std::array<uint8_t, 3>{0, 0, 0})) << "the table's bottom is not the black outside the map";
}

// A node that is down, or one that accepts connections and never answers,
// stops the road with a clear line and a failure, within its time-outs.
TEST(StudyRoadNode, DownOrSilentNodeFailsClearlyWithoutHanging) {
  const std::string dir = temp_folder("down-node");
  const int port = studyroad::free_loopback_port();
  const std::string demo = CORVANE_DEMO_PATH;
  const auto start = std::chrono::steady_clock::now();
  const proc_testing::Ran down =
      proc_testing::RunCapture({demo, "--node", "127.0.0.1", std::to_string(port), "NODE", "ME", dir + "/out"});
  const std::string &text = down.output;
  EXPECT_NE(text.find("DICOM node: FAILED: nothing answers at 127.0.0.1:" + std::to_string(port)), std::string::npos) << text;
  EXPECT_EQ(down.exit_code, 1) << text;

  // Silent: the kernel completes the connection, nobody ever reads.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(s, 16), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
  road::Options options;
  options.out_dir = dir + "/silent";
  options.own_node = true;
  options.node.port = ntohs(addr.sin_port);
  options.node.timeout_seconds = 2;
  setenv("QTX_SETTINGS_DIR", (fs::path(options.out_dir) / "settings").c_str(), 1);
  road::Results results;
  std::ostringstream progress;
  const auto silent_start = std::chrono::steady_clock::now();
  EXPECT_EQ(road::run(options, results, progress), 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - silent_start).count();
  close(s);
  EXPECT_NE(progress.str().find("[ 3/24] store: FAILED: store: "), std::string::npos) << progress.str();
  EXPECT_EQ(progress.str().find("[ 4/"), std::string::npos) << "nothing after the failed store\n" << progress.str();
  // The store ends after its one 2 s wait, with what a busy machine adds (the
  // location's default would be 10 s); the steps before it make DICOM files
  // and take what the build and the machine make of them.
  ASSERT_FALSE(results.step_seconds.empty());
  EXPECT_EQ(results.step_seconds.back().first, "store");
  EXPECT_LT(results.step_seconds.back().second, 8) << progress.str();
  EXPECT_LT(seconds, 60) << progress.str();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 120);
}

}  // namespace
