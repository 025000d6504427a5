#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "call_external.h"
#include "idl_recorder.h"
#include "polar_map_words.h"

namespace {

// One feature call.  The extent map starts with no defect (every pixel 1000)
// and study 1 of 20 rows, study 2 of 16 rows, 40 samples each.
struct Features {
  std::vector<int16_t> E = std::vector<int16_t>(4096, 1000);
  std::vector<int16_t> Z = std::vector<int16_t>(4096, 0);
  std::vector<int16_t> F = std::vector<int16_t>(4096, 0);
  std::vector<int16_t> unused = std::vector<int16_t>(4, 0);
  std::vector<int16_t> record1 = std::vector<int16_t>(64 * 40, kUnset);
  std::vector<int16_t> labels = std::vector<int16_t>(4096, kUnset);
  std::vector<int16_t> record2 = std::vector<int16_t>(64 * 40, kUnset);

  Features() {
    header(2) = 20, header(4) = 40;
    header(20) = 16, header(22) = 40;
    header(16) = 1000;
    for (int w = 0; w < 4096; ++w) F[w] = static_cast<int16_t>(w % 97);  // recognisable
  }
  int16_t &header(int w) { return E[4032 + w]; }
  // Marks the pixel as a defect of the study with a z-score.
  void defect(int study, int row, int col, int16_t z = -300) {
    const int origin = study == 2 ? kStudy2 : 0;
    E[origin + at(row, col)] = 0;
    Z[origin + at(row, col)] = z;
  }
  int absent = -1;  // argument passed without an address

  int32_t run(callext::Routine routine, int drop_last = 0) {
    callext::Args a;
    a.array(E).array(Z).array(F).array(unused).array(record1).array(labels).array(record2);
    if (absent >= 0) a.argv()[absent] = nullptr;
    return routine(a.argc() - drop_last, a.argv());
  }
  int16_t r1(int row, int word) const { return record1[row * 64 + word]; }
  int16_t r2(int row, int word) const { return record2[row * 64 + word]; }
};

class Feature : public testing::Test {
 protected:
  callext::Module mirelo{MIRELO_PATH};
  callext::Routine feature = mirelo.routine("feature");
  void SetUp() override { idl_recorder::clear(); }
};

// Region rows 8-9, columns 30-31 (middle sector 6, level 2, window B) at
// -3 SD; two of its pixels marked with marker z-score 2.5.
TEST_F(Feature, RecordOfOneRegion) {
  Features f;
  for (int r : {8, 9})
    for (int c : {30, 31}) f.defect(1, r, c);
  for (int r : {8, 9}) {
    f.F[at(r, 30)] = 1000;
    f.F[kStudy2 + at(r, 30)] = 250;
  }
  ASSERT_EQ(f.run(feature), 0);

  EXPECT_EQ(f.r1(0, 0), 1);
  // Row 1: windows A, B, C weights then values, pass 0 then pass 1.
  const int16_t windows[12] = {0, 4, 0, 0, -12, 0, 0, 2, 0, 0, 5, 0};
  for (int w = 0; w < 12; ++w) EXPECT_EQ(f.r1(1, w), windows[w]) << w;
  EXPECT_EQ(f.r1(1, 12), kUnset);
  // Row 2: region, middle totals of both passes, marked middle share.
  const int16_t head[6] = {1, 4, -12, 2, 5, 50};
  for (int w = 0; w < 6; ++w) EXPECT_EQ(f.r1(2, w), head[w]) << w;
  // Sums by sector, apex, base, region: pass 0 in row 2, pass 1 in row 3.
  for (int pass = 0; pass < 2; ++pass)
    for (int w = 10; w < 32; ++w) {
      int16_t expected = 0;
      if (w == 16 || w == 20) expected = pass ? 2 : 4;
      if (w == 27 || w == 31) expected = pass ? 5 : -12;
      EXPECT_EQ(f.r1(2 + pass, w), expected) << "pass " << pass << " word " << w;
    }
  // Percentages only where the whole weight is not 0: sector 6 and region.
  for (int w = 32; w <= 42; ++w) EXPECT_EQ(f.r1(3, w), w == 38 || w == 42 ? 50 : kUnset) << w;
  // Item lists: one cell (level 2, sector 6).
  const int16_t own[7] = {1, kUnset, kUnset, kUnset, 2, 6, -300};
  const int16_t marker[7] = {1, kUnset, kUnset, kUnset, 2, 6, 250};
  for (int w = 0; w < 7; ++w) {
    EXPECT_EQ(f.r1(4, w), own[w]) << w;
    EXPECT_EQ(f.r1(6, w), marker[w]) << w;
  }
  EXPECT_EQ(f.r1(4, 7), kUnset);
  EXPECT_EQ(f.r1(5, 0), kUnset);
  EXPECT_EQ(f.r1(7, 0), kUnset);
  EXPECT_EQ(f.r1(10, 0), kUnset);

  // Label map: the region in the first half, F's first half in the second.
  for (int r = 0; r < 32; ++r)
    for (int c = 0; c < 64; ++c) {
      const bool in = (r == 8 || r == 9) && (c == 30 || c == 31);
      ASSERT_EQ(f.labels[at(r, c)], in ? 1 : 0) << r << "," << c;
    }
  for (int w = 0; w < 31 * 64; ++w) ASSERT_EQ(f.labels[kStudy2 + w], f.F[w]) << w;
  EXPECT_EQ(f.labels[4032], kUnset);

  // Study 2 has no defect.
  EXPECT_EQ(f.r2(0, 0), 0);
  EXPECT_EQ(f.r2(1, 0), kUnset);
  EXPECT_EQ(f.r2(2, 0), kUnset);
}

// Study 2 has one pass only: the pass-1 parts of its record stay untouched.
TEST_F(Feature, SecondStudyWritesOnlyItsOwnPass) {
  Features f;
  f.defect(2, 10, 5);
  f.defect(2, 10, 6);
  ASSERT_EQ(f.run(feature), 0);
  EXPECT_EQ(f.r1(0, 0), 0);
  EXPECT_EQ(f.r2(0, 0), 1);
  EXPECT_EQ(f.r2(1, 3), -6);  // window A: columns 1-14
  for (int w = 6; w < 12; ++w) EXPECT_EQ(f.r2(1, w), kUnset);
  EXPECT_EQ(f.r2(2, 0), 1);
  EXPECT_EQ(f.r2(2, 1), 2);
  EXPECT_EQ(f.r2(2, 2), -6);
  for (int w = 3; w < 6; ++w) EXPECT_EQ(f.r2(2, w), kUnset);
  EXPECT_EQ(f.r2(2, 11), 2);  // sector 1
  for (int row : {3, 5, 6, 7})
    for (int w = 0; w < 64; ++w) ASSERT_EQ(f.r2(row, w), kUnset) << row << " " << w;
  // Rows 16 div 2 + 4 = 12 and on are level 3; row 10 is level 2.
  const int16_t items[7] = {1, kUnset, kUnset, kUnset, 2, 1, -300};
  for (int w = 0; w < 7; ++w) EXPECT_EQ(f.r2(4, w), items[w]) << w;
  // The label map shows study 1 only.
  EXPECT_EQ(f.labels[at(10, 5)], 0);
}

// The example of a region that a single merging pass splits in two: rows
// ".#.###" and "#.#.#." (6 samples, "." a candidate) are one region.
TEST_F(Feature, WrappedZigzagIsOneRegion) {
  Features f;
  f.header(2) = 2, f.header(4) = 6;
  const char *rows[2] = {".#.###", "#.#.#."};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 6; ++c)
      if (rows[r][c] == '.') f.defect(1, r, c);
  ASSERT_EQ(f.run(feature), 0);
  EXPECT_EQ(f.r1(0, 0), 1);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(f.labels[at(r, c)], rows[r][c] == '.' ? 1 : 0) << r << "," << c;
}

// Reference labelling: flood fill with side, corner and seam neighbours,
// regions numbered by their first pixel row by row.
std::vector<int> reference_labels(const std::vector<bool> &candidate, int rows, int cols, int &count) {
  std::vector<int> label(rows * cols, 0);
  count = 0;
  for (int start = 0; start < rows * cols; ++start) {
    if (!candidate[start] || label[start]) continue;
    label[start] = ++count;
    std::vector<int> stack{start};
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      for (int dk = -1; dk <= 1; ++dk)
        for (int dc = -1; dc <= 1; ++dc) {
          const int k = p / cols + dk, c = (p % cols + dc + cols) % cols;
          if (k < 0 || k >= rows) continue;
          const int q = k * cols + c;
          if (candidate[q] && !label[q]) label[q] = count, stack.push_back(q);
        }
    }
  }
  return label;
}

TEST_F(Feature, LabelsMatchConnectedRegionsOnRandomMasks) {
  std::mt19937 rng(20261212);
  for (int trial = 0; trial < 150; ++trial) {
    const int rows = 4 + static_cast<int>(rng() % 29), cols = 3 + static_cast<int>(rng() % 38);
    const double density = 0.2 + 0.4 * (rng() % 100) / 100.0;
    Features f;
    f.header(2) = static_cast<int16_t>(rows), f.header(4) = static_cast<int16_t>(cols);
    std::vector<bool> candidate(rows * cols);
    for (int k = 0; k < rows; ++k)
      for (int c = 0; c < cols; ++c)
        if ((candidate[k * cols + c] = (rng() % 1000) < density * 1000)) f.defect(1, k, c);
    int count = 0;
    const auto expected = reference_labels(candidate, rows, cols, count);
    ASSERT_EQ(f.run(feature), 0);
    ASSERT_EQ(f.r1(0, 0), count) << "trial " << trial;
    for (int k = 0; k < rows; ++k)
      for (int c = 0; c < cols; ++c)
        ASSERT_EQ(f.labels[at(k, c)], expected[k * cols + c]) << "trial " << trial << " at " << k << "," << c;
  }
}

TEST_F(Feature, RegionAcrossTheSeamIsOne) {
  Features f;
  f.defect(1, 12, 39);
  f.defect(1, 12, 0);
  f.defect(1, 13, 39);
  ASSERT_EQ(f.run(feature), 0);
  EXPECT_EQ(f.r1(0, 0), 1);
  EXPECT_EQ(f.labels[at(12, 0)], 1);
  EXPECT_EQ(f.labels[at(12, 39)], 1);
}

TEST_F(Feature, SevenRegionsRecordFive) {
  Features f;
  for (int i = 0; i < 7; ++i) f.defect(1, 10, 5 * i);
  ASSERT_EQ(f.run(feature), 0);
  EXPECT_EQ(f.r1(0, 0), 7);
  for (int r = 1; r <= 5; ++r) EXPECT_EQ(f.r1(8 * r - 6, 0), r);
  EXPECT_EQ(f.r1(36, 0), 1);  // region 5's item list
  // Row 1 ends with region 5's windows (word 59); regions 6 and 7 have none.
  EXPECT_NE(f.r1(1, 59), kUnset);
  for (int w = 60; w < 64; ++w) EXPECT_EQ(f.r1(1, w), kUnset);
  for (int w = 0; w < 64; ++w) ASSERT_EQ(f.r1(39, w), kUnset);
  EXPECT_EQ(f.labels[at(10, 30)], 7);
}

TEST_F(Feature, UnusedArgumentMayBeAbsent) {
  Features f;
  f.defect(1, 10, 10);
  f.absent = 3;
  EXPECT_EQ(f.run(feature), 0);
  EXPECT_EQ(f.r1(0, 0), 1);
}

TEST_F(Feature, NoDefectWritesOnlyTheCount) {
  Features f;
  ASSERT_EQ(f.run(feature), 0);
  EXPECT_EQ(f.r1(0, 0), 0);
  EXPECT_EQ(f.r2(0, 0), 0);
  for (size_t w = 1; w < f.record1.size(); ++w) ASSERT_EQ(f.record1[w], kUnset) << w;
  for (size_t w = 1; w < f.record2.size(); ++w) ASSERT_EQ(f.record2[w], kUnset) << w;
  for (int w = 0; w < 2048; ++w) ASSERT_EQ(f.labels[w], 0) << w;
}

// A pixel of row 0 weighs 0.025: its sums round to 0, so no percentage is
// written, but its cell still lists its mean z-score.
TEST_F(Feature, ApexPixelTooLightForPercentages) {
  Features f;
  f.defect(1, 0, 7);
  f.F[at(0, 7)] = 1000;
  f.F[kStudy2 + at(0, 7)] = 400;
  ASSERT_EQ(f.run(feature), 0);
  EXPECT_EQ(f.r1(2, 18), 0);  // apex weight
  EXPECT_EQ(f.r1(2, 29), 0);  // apex value -0.075
  for (int w = 32; w <= 42; ++w) EXPECT_EQ(f.r1(3, w), kUnset) << w;
  EXPECT_EQ(f.r1(2, 5), kUnset);
  const int16_t own[7] = {1, kUnset, kUnset, kUnset, 0, 1, -300};
  for (int w = 0; w < 7; ++w) EXPECT_EQ(f.r1(4, w), own[w]) << w;
  EXPECT_EQ(f.r1(6, 6), 400);
}

// A region over every level and sector lists 32 cells: items 21-32 continue
// in the next row, for both studies.
TEST_F(Feature, ThirtyTwoCellsContinueInTheNextRow) {
  Features f;
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 40; ++c) f.defect(1, r, c, static_cast<int16_t>(-100 * (1 + c / 5)));
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 40; ++c) f.defect(2, r, c, static_cast<int16_t>(-100 * (1 + c / 5)));
  ASSERT_EQ(f.run(feature), 0);
  for (const auto *rec : {&f.record1, &f.record2}) {
    auto word = [&](int row, int w) { return (*rec)[row * 64 + w]; };
    EXPECT_EQ(word(4, 0), 32);
    // Item 1: level 0 sector 0; item 20: level 2 sector 3; item 21: level 2
    // sector 4 (row 5, words 4-6); item 32: level 3 sector 7 (words 37-39).
    auto item = [&](int row, int first, int level, int sector, int value) {
      EXPECT_EQ(word(row, first), level) << row << " " << first;
      EXPECT_EQ(word(row, first + 1), sector) << row << " " << first;
      EXPECT_EQ(word(row, first + 2), value) << row << " " << first;
    };
    item(4, 4, 0, 0, -100);
    item(4, 61, 2, 3, -400);
    item(5, 4, 2, 4, -500);
    item(5, 37, 3, 7, -800);
    EXPECT_EQ(word(5, 40), kUnset);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(word(5, w), kUnset);
  }
}

TEST_F(Feature, RefusesWithoutTouching) {
  struct Case {
    const char *what;
    int drop_last;
    int word;
    int16_t value;
    int absent = -1;
  } cases[] = {{"six arguments", 1, 0, 0},
               {"no label map", 0, 0, 0, 5},
               {"no z-scores", 0, 0, 0, 1},
               {"study 1 rows 33", 0, 2, 33},
               {"study 2 rows 32", 0, 20, 32},
               {"41 samples", 0, 4, 41},
               {"no samples", 0, 22, 0}};
  for (const auto &c : cases) {
    Features f;
    f.defect(1, 10, 10);
    f.absent = c.absent;
    if (!c.drop_last && c.absent < 0) f.header(c.word) = c.value;
    EXPECT_EQ(f.run(feature, c.drop_last), -1) << c.what;
    for (auto w : f.record1) ASSERT_EQ(w, kUnset) << c.what;
    for (auto w : f.record2) ASSERT_EQ(w, kUnset) << c.what;
    for (auto w : f.labels) ASSERT_EQ(w, kUnset) << c.what;
  }
}

}  // namespace
