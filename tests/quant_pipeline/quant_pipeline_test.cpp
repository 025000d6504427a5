// One known defect through the quantitative chain: hybrid_sample ->
// vorn_normal -> feature -> defsegread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "call_external.h"
#include "idl_recorder.h"
#include "synthetic_heart.h"

namespace {

namespace fs = std::filesystem;
using Map = std::vector<int16_t>;

// Rows 4-11 hold the slices, so row r shows slice r + 11, for example row 6 slice 17.
constexpr int kRows = 12;  // 4 apical rings, then slices 15-22
constexpr int kApical = 4;
// The second study starts 32 rows of 64 into a map, so its row r lies at map row 32 + r.
constexpr int kStudy2 = 2048;

// Rows are 64 elements apart although only columns 0-39 are sampled: row 6, column 10 is element
// 394.
int at(int row, int col) { return row * 64 + col; }
// Rows 0-3 are levels 0, 1, 1, 2; the eight slice rows levels 4-11.
int level_of(int row) { return row < kApical ? (int[]){0, 1, 1, 2}[row] : row; }

// Cold sector at sample angles of columns 10-14, slices 17-20: rows 6-9.
bool in_defect(int row, int col) { return row >= 6 && row <= 9 && col >= 10 && col <= 14; }

// Holds both modules open for the test and gives it a scratch folder that is removed afterwards.
// The helpers wrap the first and last routine of the chain and build the normal record that the
// steps between need.
class QuantPipeline : public testing::Test {
 protected:
  callext::Module mirelo{MIRELO_PATH};
  callext::Module segout{SEGOUT_PATH};
  fs::path dir;

  void SetUp() override {
    // Emptied here so that the check at the end of the test sees no messages from before it.
    idl_recorder::clear();
    std::string tmpl = (fs::temp_directory_path() / "quant-pipeline-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl must be a writable string and holds the real
    // path only after the call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  // Samples one ventricle into the half of map chosen by study. The test calls this twice on one
  // map, so the half of the other study has to survive the call.
  void sample(const synthetic::Ventricle &v, int16_t study, Map &map) {
    auto stack = synthetic::make_stack(v);
    int16_t slices = 24, A = kApical - 1, n = 40, f = 3, e = 23, R = 12, L = 20;
    float px = 1, sz = 1, cx = 32, cy = 32;
    Map points(3 * 64 * 32);
    callext::Args a;
    a.ref(slices).array(stack).ref(A).ref(n).ref(px).ref(sz).ref(f).ref(e).ref(cx).ref(cy).ref(R).ref(L).ref(study);
    a.array(map).array(points);
    ASSERT_EQ(a.call(mirelo.routine("hybrid_sample")), 0);
  }

  // Normal record from a defect-free sampling: mean by level and column of
  // the rows at that level (level 3 has no row: between levels 2 and 4);
  // standard deviation 100.  The marker blocks have mean 0.
  static Map normal_record(const Map &normal) {
    // Five blocks of 1536 elements: 12 levels of 64 means, then at offset 768 the 12 levels of 64
    // standard deviations. Level 2, column 5 of block 1 thus has its mean at 1669 and its
    // deviation at 2437.
    Map r(7680, 0);
    double mean[12][40] = {};
    int count[12] = {};
    for (int row = 0; row < kRows; ++row) {
      // Rows 1 and 2 both add to level 1, whose count becomes 2; level 3 stays at 0 and must not
      // be divided.
      ++count[level_of(row)];
      for (int c = 0; c < 40; ++c) mean[level_of(row)][c] += normal[at(row, c)];
    }
    for (int c = 0; c < 40; ++c) {
      for (int l = 0; l < 12; ++l)
        if (count[l]) mean[l][c] /= count[l];
      // Must follow the division above, since it needs the finished means of levels 2 and 4.
      mean[3][c] = (mean[2][c] + mean[4][c]) / 2;
    }
    for (int b = 0; b < 5; ++b)
      for (int l = 0; l < 12; ++l)
        for (int c = 0; c < 40; ++c) {
          // Adding 0.5 before the truncating cast rounds to nearest, which holds for means that
          // are not negative: 812.6 becomes 813.
          r[1536 * b + 64 * l + c] = b < 3 ? static_cast<int16_t>(mean[l][c] + 0.5) : 0;
          r[1536 * b + 768 + 64 * l + c] = 100;
        }
    // Element 45 lies in the unused columns 40-63 of level 0, so the loops above do not write it.
    r[45] = 1;
    return r;
  }

  // Binary mode keeps the carriage returns, which the line checks and the byte comparison depend
  // on.
  static std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Returns the routine's result instead of asserting it, because ASSERT_EQ can only be used in a
  // function returning void.
  int32_t write_segments(const fs::path &file, Map &feature_record, Map &record) {
    int16_t line2 = 3, conversion = 1;
    float offset = 0;
    callext::Args a;
    a.string(file.string()).array(feature_record).ref(line2).string("M").string("SMITH^JOHN").string("12345");
    a.ref(conversion).ref(offset).array(record);
    return a.call(segout.routine("defsegread"));
  }
};

// Each stage takes the maps of the one before, so a stage that fails its ASSERT ends the test
// before later ones read its output.
TEST_F(QuantPipeline, OneColdSectorIsFoundAndWritten) {
  synthetic::Ventricle healthy;
  synthetic::Ventricle sick;
  // Columns are 9 degrees apart from 45, so column 10 is at 135 and column 14 at 171. The limits
  // fall midway to the neighbours at 126 and 180, which keeps the edge columns clear of rounding.
  sick.cold_from_deg = 130.5f, sick.cold_to_deg = 175.5f;
  sick.cold_first_slice = 17, sick.cold_last_slice = 20;

  Map normal(4096, 0), S(4096, 0);
  sample(healthy, 1, normal);
  sample(sick, 1, S);
  sample(healthy, 2, S);  // second study without defect
  // Map row 63, from element 4032, carries figures about the sampling rather than samples; here
  // the row count and the number of apical rings.
  ASSERT_EQ(S[4032 + 2], kRows);
  ASSERT_EQ(S[4032 + 3], kApical);
  Map record = normal_record(normal);

  // Marker map of S: +3 SD over the cold pixels.
  Map markerS(4096, 0), markerC(4096, 0);
  // Marker values are in hundredths of a standard deviation, so 300 is +3 SD. The positive sign
  // also tells them apart from the negative z-scores in the feature lists below.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 40; ++c)
      if (S[at(r, c)] < 600) markerS[at(r, c)] = 300;

  std::vector<Map> out(9, Map(4096, 0));
  int16_t flag = 0, unused = 0;
  callext::Args v;
  v.array(S).array(markerS).array(normal).array(markerC);
  for (auto &o : out) v.array(o);
  v.array(record).ref(flag).ref(unused);
  ASSERT_EQ(v.call(mirelo.routine("vorn_normal")), 1);
  // The order of the nine output maps is the order of the arguments. These are references into
  // out, which must not be resized from here on.
  Map &extent = out[0], &zscores = out[1], &marked = out[2], &severity = out[5];

  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 40; ++c) {
      SCOPED_TRACE(testing::Message() << "row " << r << " col " << c);
      if (in_defect(r, c)) {
        // More than 5 SD below normal inside the defect, while the pixels outside may fall at most
        // 1 SD short.
        EXPECT_LT(zscores[at(r, c)], -500);
        EXPECT_EQ(extent[at(r, c)], 0);
        EXPECT_LT(severity[at(r, c)], 400);
        EXPECT_EQ(marked[at(r, c)], S[4032 + 16]);
      } else {
        EXPECT_GT(zscores[at(r, c)], -100);
        EXPECT_NE(extent[at(r, c)], 0);
        EXPECT_EQ(severity[at(r, c)], S[4032 + 16]);
      }
      // The healthy second study must show nothing, even at the pixels where the first has its
      // defect.
      EXPECT_NE(extent[kStudy2 + at(r, c)], 0);
      EXPECT_EQ(severity[kStudy2 + at(r, c)], S[4032 + 16]);
    }

  Map record1(64 * 40, 0), labels(4096, 0), record2(64 * 40, 0), ignored(4, 0);
  callext::Args f;
  f.array(extent).array(zscores).array(marked).array(ignored).array(record1).array(labels).array(record2);
  ASSERT_EQ(f.call(mirelo.routine("feature")), 0);
  EXPECT_EQ(record1[0], 1);
  EXPECT_EQ(record2[0], 0);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 40; ++c) ASSERT_EQ(labels[at(r, c)], in_defect(r, c) ? 1 : 0) << r << "," << c;
  // Own and marker lists: rows 6-7 are feature level 1, rows 8-9 level 2,
  // columns 10-14 sector 2.
  for (int list_row : {4, 6}) {
    // Element 0 counts the segments; triples of level, sector and value follow from element 4. The
    // defect gives (1, 2, value) at 4-6 and (2, 2, value) at 7-9.
    const int16_t *list = &record1[list_row * 64];
    ASSERT_EQ(list[0], 2) << list_row;
    const int16_t levels_sectors[4] = {list[4], list[5], list[7], list[8]};
    EXPECT_EQ(std::vector<int16_t>(levels_sectors, levels_sectors + 4), (std::vector<int16_t>{1, 2, 2, 2}));
    for (int value : {list[6], list[9]}) {
      if (list_row == 4)
        EXPECT_LT(value, -500);
      else
        EXPECT_EQ(value, 300);
    }
  }

  // The value file names exactly the two segments of the defect.
  const fs::path file = dir / "4711.dat";
  ASSERT_EQ(write_segments(file, record1, record), 0);
  std::istringstream text(read_file(file));
  std::vector<std::string> lines;
  for (std::string l; std::getline(text, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u + 66);
  EXPECT_EQ(lines[3], "1\r");
  for (int list = 0; list < 2; ++list) {
    EXPECT_EQ(lines[4 + 33 * list], " 2\r");
    for (int s = 0; s < 32; ++s) {
      const std::string &line = lines[5 + 33 * list + s];
      // Segments run by level, 8 sectors each, so level 1, sector 2 is segment 10 and level 2,
      // sector 2 is segment 18.
      const bool defect = s == 8 + 2 || s == 16 + 2;  // sap, sam
      if (defect)
        EXPECT_GT(std::stod(line.substr(5)), 0.5) << line;
      else
        EXPECT_EQ(line.substr(5), "-1.000000\r") << line;
    }
  }

  // The second study has no defect: the all-absent file.
  const fs::path absent = dir / "4712.dat";
  // Uses the same normal record, so only the empty feature record can make this file differ from
  // the first.
  ASSERT_EQ(write_segments(absent, record2, record), 0);
  EXPECT_EQ(read_file(absent), read_file(fs::path(SEGOUT_FIXTURES) / "absent.dat"));
  EXPECT_TRUE(idl_recorder::messages().empty());
}

}  // namespace
