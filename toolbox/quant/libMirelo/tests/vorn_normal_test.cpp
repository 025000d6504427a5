#include <gtest/gtest.h>

#include <vector>

#include "call_external.h"
#include "idl_recorder.h"
#include "polar_map_words.h"

namespace {

// Normal record: every block has mean 100 and standard deviation 10 at every
// level and column; the marker blocks 3 and 4 have mean 0.  No profiles, so
// the default tables apply.
std::vector<int16_t> flat_record() {
  std::vector<int16_t> r(7680, 0);
  for (int b = 0; b < 5; ++b)
    for (int level = 0; level < 12; ++level)
      for (int c = 0; c < 40; ++c) {
        r[1536 * b + 64 * level + c] = b < 3 ? 100 : 0;
        r[1536 * b + 768 + 64 * level + c] = 10;
      }
  return r;
}

// One vorn_normal call: both studies with 12 rows (4 apical rings, so rows
// 4-11 are levels 4-11), 40 samples, maximum count 1000; every sampled pixel
// at the normal mean.
struct Comparison {
  std::vector<int16_t> S = std::vector<int16_t>(4096, 100);
  std::vector<int16_t> markerS = std::vector<int16_t>(4096, 0);
  std::vector<int16_t> C = std::vector<int16_t>(4096, 100);
  std::vector<int16_t> markerC = std::vector<int16_t>(4096, 0);
  std::vector<std::vector<int16_t>> out = std::vector<std::vector<int16_t>>(9, std::vector<int16_t>(4096, kUnset));
  std::vector<int16_t> record = flat_record();
  int16_t flag = 0, ignored = 0;
  int absent = -1;  // argument passed without an address

  Comparison() {
    for (int w = 4032; w < 4096; ++w) S[w] = static_cast<int16_t>(w - 4000);  // recognisable header
    header(2) = 12, header(3) = 4, header(4) = 40;
    header(20) = 12, header(21) = 4, header(22) = 40;
    header(16) = 1000, header(17) = 1, header(34) = 1;
  }
  int16_t &header(int w) { return S[4032 + w]; }
  std::vector<int16_t> &arg(int a) { return out[a - 4]; }

  int32_t run(callext::Routine routine, int drop_last = 0) {
    callext::Args a;
    a.array(S).array(markerS).array(C).array(markerC);
    for (auto &o : out) a.array(o);
    a.array(record).ref(flag).ref(ignored);
    if (absent >= 0) a.argv()[absent] = nullptr;
    return routine(a.argc() - drop_last, a.argv());
  }
};

class VornNormal : public testing::Test {
 protected:
  callext::Module mirelo{MIRELO_PATH};
  callext::Routine vorn_normal = mirelo.routine("vorn_normal");
  void SetUp() override { idl_recorder::clear(); }
};

void set_block(std::vector<int16_t> &map, int origin, int row0, int col0, int16_t value) {
  for (int r = row0; r < row0 + 3; ++r)
    for (int c = col0; c < col0 + 3; ++c) map[origin + at(r, c)] = value;
}
bool in_block(int r, int c, int row0, int col0) { return r >= row0 && r < row0 + 3 && c >= col0 && c < col0 + 3; }

// A 3 x 3 defect in each compared map: every output map marks exactly it.
TEST_F(VornNormal, EachMapKindMarksItsDefectInItsOutputs) {
  Comparison m;
  set_block(m.S, 0, 5, 20, 40);         // kind 0: z = -6
  set_block(m.S, kStudy2, 6, 10, 40);   // kind 1
  set_block(m.C, 0, 7, 30, 40);         // kind 2
  set_block(m.markerS, 0, 5, 20, 50);   // kind 3: z = +5 over kind 0's defect
  set_block(m.markerC, 0, 7, 30, 30);   // kind 4: z = +3 over kind 2's defect
  m.C[at(0, 50)] = 777;                 // the largest of C's first 12 rows
  ASSERT_EQ(m.run(vorn_normal), 0);
  EXPECT_TRUE(idl_recorder::messages().empty());

  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 40; ++c) {
      SCOPED_TRACE(testing::Message() << "row " << r << " col " << c);
      const bool d0 = in_block(r, c, 5, 20), d1 = in_block(r, c, 6, 10), d2 = in_block(r, c, 7, 30);
      // Extent maps: defect blanked, the rest keeps the map's counts.
      EXPECT_EQ(m.arg(4)[at(r, c)], d0 ? 0 : 100);
      EXPECT_EQ(m.arg(4)[kStudy2 + at(r, c)], d1 ? 0 : 100);
      EXPECT_EQ(m.arg(7)[at(r, c)], d2 ? 0 : 100);
      // Z-scores times 100.
      EXPECT_EQ(m.arg(5)[at(r, c)], d0 ? -600 : 0);
      EXPECT_EQ(m.arg(5)[kStudy2 + at(r, c)], d1 ? -600 : 0);
      EXPECT_EQ(m.arg(7)[kStudy2 + at(r, c)], d2 ? -600 : 0);
      EXPECT_EQ(m.arg(6)[kStudy2 + at(r, c)], d0 ? 500 : 0);
      EXPECT_EQ(m.arg(8)[kStudy2 + at(r, c)], d2 ? 300 : 0);
      // Marked extents: the maximum count (S) or C's maximum where blanked.
      EXPECT_EQ(m.arg(6)[at(r, c)], d0 ? 1000 : 100);
      EXPECT_EQ(m.arg(8)[at(r, c)], d2 ? 777 : 100);
      // Severity: -6 SD gives 18 %, +5 SD 25 %, +3 SD 40 % of 1000.
      EXPECT_EQ(m.arg(9)[at(r, c)], d0 ? 180 : 1000);
      EXPECT_EQ(m.arg(9)[kStudy2 + at(r, c)], d1 ? 180 : 1000);
      EXPECT_EQ(m.arg(10)[at(r, c)], d0 ? 250 : 1000);
      EXPECT_EQ(m.arg(11)[at(r, c)], d2 ? 180 : 1000);
      EXPECT_EQ(m.arg(12)[at(r, c)], d2 ? 400 : 1000);
    }

  // Headers: S's own on 4, 5 and 9; study 1 duplicated on the others.
  for (int a : {4, 5, 9})
    for (int w = 4032; w < 4096; ++w) ASSERT_EQ(m.arg(a)[w], m.S[w]) << a << " " << w;
  for (int a : {6, 7, 8, 10, 11, 12}) {
    for (int w = 0; w < 16; ++w) EXPECT_EQ(m.arg(a)[4032 + 18 + w], m.S[4032 + w]) << a << " " << w;
    EXPECT_EQ(m.arg(a)[4032 + 34], m.S[4032 + 17]);
    EXPECT_EQ(m.arg(a)[4032 + 5], m.S[4032 + 5]);
    EXPECT_EQ(m.arg(a)[4032 + 40], m.S[4032 + 40]);
  }
  // Rows beyond the row count: the copies of S and C, or what was passed.
  EXPECT_EQ(m.arg(4)[at(12, 0)], 100);
  EXPECT_EQ(m.arg(5)[at(12, 0)], kUnset);
  EXPECT_EQ(m.arg(5)[at(0, 40)], kUnset);
  EXPECT_EQ(m.arg(9)[at(12, 0)], kUnset);
  EXPECT_EQ(m.arg(10)[kStudy2], kUnset);
  EXPECT_EQ(m.arg(6)[at(0, 50)], 100);
  EXPECT_EQ(m.arg(8)[at(0, 50)], 777);
  // S itself is left as it was.
  EXPECT_EQ(m.S[at(5, 20)], 40);
  EXPECT_EQ(m.S[4032 + 18], 50);
}

// Extent clean-up: a lone pixel and a pair are restored in the first pass,
// a run of three with normal rows around it in the second; a 3 x 3 block and
// a two-row run across the seam (columns 39, 0, 1) stay blank.
TEST_F(VornNormal, DespeckleKeepsOnlyConnectedDefects) {
  Comparison m;
  m.S[at(5, 2)] = 40;
  m.S[at(9, 30)] = m.S[at(9, 31)] = 40;
  for (int c = 10; c <= 12; ++c) m.S[at(8, c)] = 40;
  set_block(m.S, 0, 4, 20, 40);
  for (int r = 10; r <= 11; ++r)
    for (int c : {39, 0, 1}) m.S[at(r, c)] = 40;
  ASSERT_EQ(m.run(vorn_normal), 0);

  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 40; ++c) {
      const bool defect = m.S[at(r, c)] == 40;
      const bool stays = in_block(r, c, 4, 20) || (r >= 10 && (c == 39 || c <= 1));
      EXPECT_EQ(m.arg(5)[at(r, c)], defect ? -600 : 0) << r << "," << c;
      EXPECT_EQ(m.arg(4)[at(r, c)], stays ? 0 : m.S[at(r, c)]) << r << "," << c;
      // Severity does not depend on the clean-up.
      EXPECT_EQ(m.arg(9)[at(r, c)], defect ? 180 : 1000) << r << "," << c;
    }
}

// Kind 0 scales by its best sector; kind 1 takes the sector chosen for kind
// 0 even where its own best lies elsewhere; kind 2 chooses its own.
TEST_F(VornNormal, NormalisationByBestSector) {
  Comparison m;
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 40; ++c) {
      m.S[at(r, c)] = c / 5 == 3 ? 220 : 200;                      // best: sector 3, ratio 2.2
      m.S[kStudy2 + at(r, c)] = c / 5 == 0 ? 600 : c / 5 == 3 ? 330 : 300;
      m.C[at(r, c)] = c / 5 == 5 ? 800 : 400;                      // best: sector 5, ratio 8
    }
  ASSERT_EQ(m.run(vorn_normal), 0);
  // Study 1: 200 / 2.2 = 90.9 -> z -0.91; sector 3 at the mean.
  EXPECT_EQ(m.arg(5)[at(6, 0)], -91);
  EXPECT_EQ(m.arg(5)[at(6, 15)], 0);
  // Study 2 by sector 3 (ratio 3.3): 300 -> -0.91, 600 -> +8.18.
  EXPECT_EQ(m.arg(5)[kStudy2 + at(6, 39)], -91);
  EXPECT_EQ(m.arg(5)[kStudy2 + at(6, 0)], 818);
  // C by its own sector 5 (ratio 8): 400 -> 50 -> -5 SD.
  EXPECT_EQ(m.arg(7)[kStudy2 + at(6, 0)], -500);
  EXPECT_EQ(m.arg(7)[kStudy2 + at(6, 25)], 0);
}

// Severity: whole standard deviations, clamped at 8; positive z-scores of
// kinds 0-2 are full counts.
TEST_F(VornNormal, SeverityGrades) {
  struct Case {
    int16_t value;
    int16_t zscore, severity;
  } cases[] = {{71, -290, 650}, {5, -950, 0}, {100, 0, 1000}, {150, 500, 1000}, {92, -80, 1000}, {70, -300, 400}};
  Comparison m;
  int col = 0;
  for (auto c : cases) m.S[kStudy2 + at(8, col++)] = c.value;
  ASSERT_EQ(m.run(vorn_normal), 0);
  col = 0;
  for (auto c : cases) {
    EXPECT_EQ(m.arg(5)[kStudy2 + at(8, col)], c.zscore) << c.value;
    EXPECT_EQ(m.arg(9)[kStudy2 + at(8, col)], c.severity) << c.value;
    ++col;
  }
}

// The last argument is read but has no effect: it may be absent.
TEST_F(VornNormal, LastArgumentMayBeAbsent) {
  Comparison m;
  m.absent = 15;
  EXPECT_EQ(m.run(vorn_normal), 0);
}

TEST_F(VornNormal, ResultFollowsRecordType) {
  const int16_t types[][2] = {{0, 0}, {1, 1}, {2, -2}, {5, -5}, {9, -9}, {10, 10}, {12, 12}, {-3, -3}};
  for (auto t : types) {
    Comparison m;
    m.record[45] = t[0];
    EXPECT_EQ(m.run(vorn_normal), t[1]) << "type " << t[0];
  }
}

// Degenerate normals and maps are guarded: a zero standard deviation gives
// no deviation, a zero normal sector mean or an empty map sector gives no
// scaling, and no word is left undefined.
TEST_F(VornNormal, ZeroSpreadAndZeroMeansAreGuarded) {
  Comparison m;
  m.S[at(6, 12)] = 40;
  m.record[768 + 64 * 6 + 12] = 0;  // block 0: no spread at level 6, column 12
  for (int level = 0; level < 12; ++level)
    for (int c = 0; c < 40; ++c) m.record[1536 * 2 + 64 * level + c] = 0;  // block 2: means all 0
  // Study 2: sector 0 empty at the levels that choose the scaling, and kind 0's
  // best sector (0, first of equals) is the one kind 1 would borrow.
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 5; ++c) m.S[kStudy2 + at(r, c)] = 0;
  ASSERT_EQ(m.run(vorn_normal), 0);
  EXPECT_EQ(m.arg(5)[at(6, 12)], 0);
  EXPECT_EQ(m.arg(4)[at(6, 12)], 40);
  // Kind 1 falls back to its own best sector (ratio 1).
  EXPECT_EQ(m.arg(5)[kStudy2 + at(6, 10)], 0);
  EXPECT_EQ(m.arg(5)[kStudy2 + at(6, 0)], -1000);
  // Kind 2 is left unscaled: (100 - 0) / 10.
  EXPECT_EQ(m.arg(7)[kStudy2 + at(6, 0)], 1000);

  // A map of zeros: no sector can scale it.
  Comparison z;
  std::fill(z.S.begin(), z.S.begin() + 4032, 0);
  ASSERT_EQ(z.run(vorn_normal), 0);
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 40; ++c) ASSERT_EQ(z.arg(5)[at(r, c)], -1000);
}

// Z-scores beyond the word range are held at its ends, not wrapped.
TEST_F(VornNormal, HugeZScoresSaturate) {
  Comparison m;
  m.record[768 + 64 * 6 + 0] = 1;
  m.S[at(6, 0)] = 30000;
  m.record[768 + 64 * 7 + 0] = 1;
  m.S[at(7, 0)] = -30000;
  ASSERT_EQ(m.run(vorn_normal), 0);
  EXPECT_EQ(m.arg(5)[at(6, 0)], 32767);
  EXPECT_EQ(m.arg(5)[at(7, 0)], -32768);
}

struct Refusal {
  const char *what;
  int drop_last;
  void (*change)(Comparison &);
};

class VornNormalRefuses : public VornNormal, public testing::WithParamInterface<Refusal> {};

TEST_P(VornNormalRefuses, WithoutWritingAnything) {
  Comparison m;
  GetParam().change(m);
  EXPECT_EQ(m.run(vorn_normal, GetParam().drop_last), -1);
  for (auto &o : m.out)
    for (auto w : o) ASSERT_EQ(w, kUnset);
  // A wrong count is silent; refused maps say why.
  EXPECT_EQ(idl_recorder::messages().size(), GetParam().drop_last ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, VornNormalRefuses,
    testing::Values(Refusal{"fifteen_arguments", 1, [](Comparison &) {}},
                    Refusal{"samples_39", 0, [](Comparison &m) { m.header(4) = 39; }},
                    Refusal{"nine_apical_rings", 0, [](Comparison &m) { m.header(3) = 9; }},
                    Refusal{"negative_apical_rings", 0, [](Comparison &m) { m.header(21) = -1; }},
                    Refusal{"study1_33_rows", 0, [](Comparison &m) { m.header(2) = 33; }},
                    Refusal{"study2_32_rows", 0, [](Comparison &m) { m.header(20) = 32; }},
                    Refusal{"negative_rows", 0, [](Comparison &m) { m.header(2) = -2; }},
                    Refusal{"absent_output", 0, [](Comparison &m) { m.absent = 12; }},
                    Refusal{"absent_record", 0, [](Comparison &m) { m.absent = 13; }}),
    [](const auto &info) { return std::string(info.param.what); });

}  // namespace
