/*
 * Calls the library's hybrid_sample routine on synthetic image stacks and checks the polar map,
 * header words and sample points it writes back. A Sampling holds one call's fifteen arguments
 * together with its output buffers, and the fixture loads the module and looks up the routine. A
 * test fills the stack, changes a few inputs, runs the routine and reads the buffers. These start
 * at -7 and -9, so words left untouched can be told from written ones. Refused calls must return
 * -1 and leave both buffers as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "call_external.h"
#include "idl_recorder.h"
#include "synthetic_heart.h"

namespace {

// The defaults form a valid call except for the empty stack, which must be filled before run.
// Reusing one object for a second run keeps the map from the first, which the two-study test
// depends on.
struct Sampling {
  int16_t slice_count = 24;
  std::vector<int16_t> stack;
  int16_t A = 8, n = 40;
  float px = 1, sz = 1;
  int16_t f = 3, e = 24;
  float cx = 32, cy = 32;
  int16_t R = 12, L = 20, study = 1;
  std::vector<int16_t> map = std::vector<int16_t>(4096, -7);
  std::vector<int16_t> points = std::vector<int16_t>(3 * 64 * 32, -9);

  // Argument order is the routine's interface. The pointers are copied into a vector cut to the
  // reduced count, so with drop_last = 1 the array really ends after 14 entries.
  int32_t run(callext::Routine routine, int drop_last = 0) {
    callext::Args a;
    a.ref(slice_count).array(stack).ref(A).ref(n).ref(px).ref(sz).ref(f).ref(e).ref(cx).ref(cy).ref(R).ref(L).ref(study)
        .array(map).array(points);
    std::vector<void *> argv(a.argv(), a.argv() + a.argc() - drop_last);
    return routine(static_cast<int32_t>(argv.size()), argv.data());
  }
  // Header words start at 4032, which is 63 * 64, the last row of the map. Study 2's own words
  // begin at header word 18.
  int16_t header(int w) const { return map[4032 + w]; }
};

class HybridSample : public testing::Test {
 protected:
  callext::Module mirelo{MIRELO_PATH};
  // Members are initialised in declaration order, so mirelo has to stay above this line for the
  // lookup to have a loaded module.
  callext::Routine sample = mirelo.routine("hybrid_sample");
  void SetUp() override { idl_recorder::clear(); }
};

// Cold sector between sample angles 130.5 and 175.5 degrees: with n = 40 the
// sample angles are 45 + 9j, so exactly columns 10-14 fall inside.  Cold
// slices 17-20; the sphere centre c = round(R q) + f - 1 = 14, so slice z
// lands in row (A + 1) + (z - c - 1) = z - 6: rows 11-14.
TEST_F(HybridSample, ColdSectorLandsInPredictedRowsAndColumns) {
  synthetic::Ventricle v;
  v.cold_from_deg = 130.5f;
  v.cold_to_deg = 175.5f;
  v.cold_first_slice = 17;
  v.cold_last_slice = 20;
  Sampling s;
  s.stack = synthetic::make_stack(v);
  ASSERT_EQ(s.run(sample), 0);
  EXPECT_TRUE(idl_recorder::messages().empty());

  // 9 apical rings (A + 1) plus one row for each of slices 15 to 23 gives 18 rows.
  const int rows = 9 + (24 - 1 - 14);
  for (int row = 9; row < rows; ++row)
    for (int col = 0; col < 40; ++col) {
      const bool cold = row >= 11 && row <= 14 && col >= 10 && col <= 14;
      const int value = s.map[row * 64 + col];
      if (cold)
        EXPECT_LT(value, 400) << row << "," << col;
      else
        EXPECT_GT(value, 800) << row << "," << col;
    }
  // Apical rings see the hemisphere's wall everywhere.
  for (int row = 0; row < 9; ++row)
    for (int col = 0; col < 40; ++col) EXPECT_GT(s.map[row * 64 + col], 800) << row << "," << col;
  // Unused columns and rows of the half stay as they were.
  EXPECT_EQ(s.map[0 * 64 + 40], -7);
  EXPECT_EQ(s.map[rows * 64 + 0], -7);
  EXPECT_EQ(s.map[2048], -7);

  const int16_t expected_header[13] = {100, 100, static_cast<int16_t>(rows), 9, 40, 0, 3200, 3200, 12, 20, 24, 0, 3};
  for (int w = 0; w < 13; ++w) EXPECT_EQ(s.header(w), expected_header[w]) << "word " << w;
  EXPECT_EQ(s.header(13), -7);
  EXPECT_EQ(s.header(16), 1000);
  EXPECT_EQ(s.header(17), 1);
  EXPECT_EQ(s.header(35), 0);
  EXPECT_EQ(s.header(18), -7);

  // Each point names the pixel whose count is the sample.
  for (int k = 0; k < rows; ++k)
    for (int j = 0; j < 40; ++j) {
      // Points are packed n = 40 triples to a row, while the map keeps a stride of 64, so the two
      // indexes differ. A triple is x, y, slice.
      const int16_t *p = &s.points[3 * (k * 40 + j)];
      ASSERT_GE(p[2], 0);
      EXPECT_EQ(s.stack[p[2] * 4096 + p[1] * 64 + p[0]], s.map[k * 64 + j]);
    }
  EXPECT_EQ(s.points[3 * rows * 40], -9);
}

TEST_F(HybridSample, WrongArgumentCountReportsAndWritesNothing) {
  Sampling s;
  s.stack = synthetic::make_stack({});
  EXPECT_EQ(s.run(sample, 1), -1);
  // The message prefix differs from the exported routine name; the text is compared in full,
  // including both line feeds.
  EXPECT_EQ(idl_recorder::text(), "3d_samp():  incorrect number of arguments:\n  expected 15, got 14\n\n");
  for (auto w : s.map) ASSERT_EQ(w, -7);
  for (auto w : s.points) ASSERT_EQ(w, -9);
}

// With R = 10 and L = 5 no radius is visited: samples become 0, the maximum word becomes 0 and no
// point is written.
TEST_F(HybridSample, NoSearchWhenStartRadiusReachesLimit) {
  Sampling s;
  s.stack = synthetic::make_stack({});
  s.R = 10;
  s.L = 5;
  ASSERT_EQ(s.run(sample), 0);
  for (int k = 0; k < s.header(2); ++k)
    for (int j = 0; j < 40; ++j) ASSERT_EQ(s.map[k * 64 + j], 0);
  for (auto w : s.points) ASSERT_EQ(w, -9);
  EXPECT_EQ(s.header(16), 0);
}

TEST_F(HybridSample, ZeroRayKeepsOutermostPoint) {
  Sampling s;
  s.stack.assign(24 * 4096, 0);
  ASSERT_EQ(s.run(sample), 0);
  // Last radius visited is 19.5; column 0 of a cylinder row points at 45 deg.
  const int k = 9, j = 0;
  // All counts tie at 0, so the expected point shows that a tie moves outward. Here x = 46 (46.29
  // truncated), y = 18 (18.71 truncated), and row 9 is slice 9 + 6 = 15.
  const int16_t *p = &s.points[3 * (k * 40 + j)];
  const float c = static_cast<float>(std::cos(0.7853981633975));
  EXPECT_EQ(p[0], static_cast<int>(19.5 * c + 32 + 0.5));
  EXPECT_EQ(p[1], static_cast<int>(32 - 19.5 * c + 0.5));
  EXPECT_EQ(p[2], 15);
}

TEST_F(HybridSample, SphereCentreBeyondEndIsPulledBack) {
  Sampling s;
  s.stack = synthetic::make_stack({});
  s.f = 20;  // c = 12 + 19 = 31 >= e
  ASSERT_EQ(s.run(sample), 0);
  // Nine rows mean the centre was moved to slice e - 1 = 23, since 9 + (24 - 1 - 23) = 9.
  EXPECT_EQ(s.header(2), 9);  // only the A + 1 apical rings
  EXPECT_EQ(s.map[9 * 64], -7);
}

TEST_F(HybridSample, MaximumWordBelongsToStudyOne) {
  synthetic::Ventricle v;
  Sampling s1;
  s1.stack = synthetic::make_stack(v);
  ASSERT_EQ(s1.run(sample), 0);
  EXPECT_EQ(s1.header(16), 1000);

  // Study 2 with lower counts after study 1: word 16 keeps study 1's maximum.
  v.peak = 500;
  s1.stack = synthetic::make_stack(v);
  s1.study = 2;
  ASSERT_EQ(s1.run(sample), 0);
  EXPECT_EQ(s1.header(16), 1000);
  EXPECT_EQ(s1.header(34), 1);
  EXPECT_EQ(s1.header(18 + 2), s1.header(2));
  EXPECT_GT(s1.map[2048], 400);

  // Study 2 alone on a map whose word 17 is 0 writes its own maximum.
  Sampling s2;
  s2.stack = s1.stack;
  s2.study = 2;
  // The default fill of -7 would leave word 17 nonzero, so the map is cleared to represent a
  // missing study 1.
  s2.map.assign(4096, 0);
  ASSERT_EQ(s2.run(sample), 0);
  EXPECT_EQ(s2.header(16), 500);
  EXPECT_EQ(s2.header(17), 0);
}

TEST_F(HybridSample, CentreRoundedToTwoDecimals) {
  Sampling s;
  s.stack = synthetic::make_stack({});
  s.cx = 31.996f;
  s.px = 2.345f;
  s.sz = 2.345f;
  ASSERT_EQ(s.run(sample), 0);
  // 31.996 * 100 is about 3199.6; truncating would give 3199.
  EXPECT_EQ(s.header(6), 3200);
  EXPECT_EQ(s.header(0), 235);
  EXPECT_EQ(s.header(1), 235);
}

TEST_F(HybridSample, ApexRingZeroSearchesAlongTheAxis) {
  Sampling s;
  s.stack = synthetic::make_stack({});
  ASSERT_EQ(s.run(sample), 0);
  // From the sphere centre (slice 14) towards the apex: the wall at radius 12
  // lies in slice 2 on the axis.
  for (int j = 0; j < 40; ++j) {
    const int16_t *p = &s.points[3 * j];
    EXPECT_EQ(p[0], 32);
    EXPECT_EQ(p[1], 32);
    EXPECT_EQ(p[2], 2);
  }
}

// A plain function pointer suffices because the lambdas capture nothing; what becomes part of the
// test name.
struct OutOfLimit {
  const char *what;
  void (*change)(Sampling &);
};

class HybridSampleLimits : public HybridSample, public testing::WithParamInterface<OutOfLimit> {};

TEST_P(HybridSampleLimits, RefusedWithoutWriting) {
  Sampling s;
  s.stack = synthetic::make_stack({});
  GetParam().change(s);
  EXPECT_EQ(s.run(sample), -1);
  ASSERT_EQ(idl_recorder::messages().size(), 1u);
  // rfind with position 0 can match only at the start, making this a prefix check.
  EXPECT_EQ(idl_recorder::messages()[0].text.rfind("3d_samp():  ", 0), 0u);
  for (auto w : s.map) ASSERT_EQ(w, -7);
  for (auto w : s.points) ASSERT_EQ(w, -9);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HybridSampleLimits,
    testing::Values(OutOfLimit{"study 0", [](Sampling &s) { s.study = 0; }},
                    OutOfLimit{"study 3", [](Sampling &s) { s.study = 3; }},
                    OutOfLimit{"A 0", [](Sampling &s) { s.A = 0; }},
                    OutOfLimit{"n 0", [](Sampling &s) { s.n = 0; }},
                    OutOfLimit{"n 65", [](Sampling &s) { s.n = 65; }},
                    OutOfLimit{"rows over 32", [](Sampling &s) { s.A = 24; }},
                    OutOfLimit{"rows over 31 for study 2", [](Sampling &s) { s.A = 22, s.study = 2; }},
                    OutOfLimit{"e beyond stack", [](Sampling &s) { s.e = 25; }},
                    OutOfLimit{"e zero", [](Sampling &s) { s.e = 0; }},
                    OutOfLimit{"x leaves slice", [](Sampling &s) { s.cx = 44.0f; }},
                    OutOfLimit{"y leaves slice", [](Sampling &s) { s.cy = 43.6f; }},
                    OutOfLimit{"zero spacing", [](Sampling &s) { s.sz = 0; }},
                    OutOfLimit{"nan centre", [](Sampling &s) { s.cx = NAN; }},
                    OutOfLimit{"negative radius", [](Sampling &s) { s.R = -4; }}),
    [](const auto &info) {
      // GoogleTest parameter names allow only letters, digits and underscores and must be unique,
      // so "study 0" becomes "study_0".
      std::string n = info.param.what;
      for (auto &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(HybridSample, EdgeOfSliceIsAccepted) {
  Sampling s;
  s.stack = synthetic::make_stack({});
  s.cx = 43.5f;  // cx + L = 63.5
  EXPECT_EQ(s.run(sample), 0);
}

}  // namespace
