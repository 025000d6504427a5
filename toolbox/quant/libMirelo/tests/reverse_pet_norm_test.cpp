/*
 * Runs the library's reverse and pet_norm routines on synthetic 4096-word maps and compares the
 * words they leave behind with values worked out by hand. PairMap builds the input, and
 * ReverseCall or PetNormCall owns the arrays for one call, with the outputs pre-filled so that an
 * unwritten word is recognisable. Both routines also write into arrays passed as input, so a test
 * copies the input before the call when it needs the old words. The later tests cover resampling
 * of study 2, zero reference values, very small maps and refused input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "call_external.h"
#include "idl_recorder.h"

namespace {

// Study 2 starts 32 rows of 64 words in, so study 1 has room for 32 rows.
constexpr int kS2 = 2048;

using MapWords = std::vector<int16_t>;

// The header is the last 64 words, where row 63 of the array would be. It takes the last row of
// the second half, which leaves study 2 room for 31 rows.
int16_t &hw(MapWords &m, int w) { return m[4032 + w]; }

// A map with both halves' geometry; study 1 is a bump of 800 at (12, 20)
// falling to a floor of 100, study 2 is `ratio` times study 1.
struct PairMap {
  // The first `apical` rows of a half stay in place when study 2 is resampled; the rows after them
  // are its slice rows, 17 of 20 with these defaults.
  int rows1 = 20, rows2 = 20, apical = 3, n = 40;
  double ratio = 0.5;
  MapWords words = MapWords(4096, 0);

  // The floor is reached once the squared distance from the peak is 175, since 800 - 4 * 175 =
  // 100. The single peak is what lets a test know in advance which pixel reverse will pick.
  static int bump(int r, int c) {
    int dc = std::abs(c - 20);
    dc = std::min(dc, 40 - dc);
    const int dr = r - 12;
    return std::max(100, 800 - 4 * (dr * dr + dc * dc));
  }
  MapWords build() {
    words.assign(4096, 0);
    for (int r = 0; r < rows1; ++r)
      for (int c = 0; c < n; ++c) words[r * 64 + c] = static_cast<int16_t>(bump(r, c));
    // Study 2 is computed from the bump and not copied from study 1, so rows2 may exceed rows1.
    // The bump's values are all even, so a ratio of 0.5 halves them exactly; the all-zero
    // difference maps depend on that.
    for (int r = 0; r < rows2; ++r)
      for (int c = 0; c < n; ++c) words[kS2 + r * 64 + c] = static_cast<int16_t>(std::lround(ratio * bump(r, c)));
    hw(words, 2) = static_cast<int16_t>(rows1);
    hw(words, 3) = static_cast<int16_t>(apical);
    hw(words, 4) = static_cast<int16_t>(n);
    hw(words, 20) = static_cast<int16_t>(rows2);
    hw(words, 21) = static_cast<int16_t>(apical);
    hw(words, 22) = static_cast<int16_t>(n);
    // Equal to the bump's peak, and the ceiling that pet_norm's rescaled words are expected to
    // stop at.
    hw(words, 16) = 800;
    hw(words, 17) = 1;
    hw(words, 34) = 1;
    return words;
  }
};

// Each output has its own fill value, so a stray write shows up and can be told apart from the
// other arrays. Row and column are outputs here: reverse finds the reference pixel itself.
struct ReverseCall {
  MapWords s, diff = MapWords(4096, -1), corrected = MapWords(4096, -2), corrected_diff = MapWords(4096, -3),
              resampled = MapWords(4096, -4);
  int16_t row = -5, column = -6;

  // The count is passed separately from the seven arguments, so a test can announce 6 or 8 without
  // building a different list.
  int32_t run(callext::Routine routine, int argc = 7) {
    callext::Args a;
    a.array(s).array(diff).array(corrected).array(corrected_diff).array(resampled).ref(row).ref(column);
    return routine(argc, a.argv());
  }
  // Includes s, because a successful call writes the two factors into its header.
  bool untouched(const MapWords &original) const {
    auto all = [](const MapWords &m, int16_t v) {
      for (auto w : m)
        if (w != v) return false;
      return true;
    };
    return s == original && all(diff, -1) && all(corrected, -2) && all(corrected_diff, -3) && all(resampled, -4) &&
           row == -5 && column == -6;
  }
};

// Unlike reverse, pet_norm is told the reference pixel; the default is the bump's peak.
struct PetNormCall {
  MapWords m, p = MapWords(4096, 300), diff = MapWords(4096, -1);
  int16_t row = 12, column = 20;

  int32_t run(callext::Routine routine, int argc = 5) {
    callext::Args a;
    a.array(m).array(p).array(diff).ref(row).ref(column);
    return routine(argc, a.argv());
  }
};

class Normalise : public testing::Test {
 protected:
  // Must be declared before the routines, since members are initialised in declaration order and
  // the lookups use the module.
  callext::Module mirelo{MIRELO_PATH};
  callext::Routine reverse = mirelo.routine("reverse");
  callext::Routine pet_norm = mirelo.routine("pet_norm");
  void SetUp() override { idl_recorder::clear(); }
};

TEST_F(Normalise, ReverseOfScaledCopyIsFlatWithFactorRatio) {
  PairMap pm;
  ReverseCall call;
  call.s = pm.build();
  const MapWords original = call.s;
  ASSERT_EQ(call.run(reverse), 0);
  EXPECT_TRUE(idl_recorder::messages().empty());

  EXPECT_EQ(call.row, 12);
  EXPECT_EQ(call.column, 20);
  // 100000 / 800 and 100000 / 400: the ratio of the words is the ratio of the studies.
  EXPECT_EQ(hw(call.s, 15), 125);
  EXPECT_EQ(hw(call.s, 33), 250);
  // Stops before the header, where words 15 and 33 have just changed.
  for (int i = 0; i < 4032; ++i) ASSERT_EQ(call.s[i], original[i]) << i;

  // With factors in hundredths both studies become the same map: 800 * 1.25 and 400 * 2.5 are both
  // 1000 at the peak.
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 40; ++c) ASSERT_EQ(call.diff[r * 64 + c], 0) << r << "," << c;
  EXPECT_EQ(call.diff[20 * 64], -1);  // beyond the rows
  EXPECT_EQ(call.diff[40], -1);       // beyond the samples
  EXPECT_EQ(call.diff[kS2], -1);      // second half untouched
  // The difference map's header carries the new factor, so it is copied after the factor is
  // stored.
  EXPECT_EQ(hw(call.diff, 15), 125);

  // Equal row counts: nothing resampled, word 20 rewritten to the same value.
  MapWords expected = original;
  // The comparison includes the header: words 15 and 33 are still 0 here, so this copy shows the
  // map before the factors were stored.
  EXPECT_EQ(call.resampled, expected);

  // Equal time words: the corrected study is study 1 - round(0.8 study 2).
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 40; ++c) {
      const int i = r * 64 + c;
      ASSERT_EQ(call.corrected[i], original[i] - std::lround(0.8 * original[kS2 + i])) << r << "," << c;
      ASSERT_EQ(call.corrected[kS2 + i], original[kS2 + i]);
    }
  // Reference of the corrected map: 800 - 320 = 480 -> 208; study 2 already
  // scaled to 1000 there -> 100.  Its difference at that pixel: 1000 - round(2.08 * 480).
  EXPECT_EQ(hw(call.corrected, 15), 208);
  EXPECT_EQ(hw(call.corrected, 33), 100);
  EXPECT_EQ(call.corrected_diff[12 * 64 + 20], 1000 - 998);
  EXPECT_EQ(hw(call.corrected_diff, 15), 208);
  EXPECT_EQ(call.corrected_diff[kS2], -3);
}

// The weight starts at 0.8 and halves for every 6020 between the two time words, whichever is
// later: 1000 and 13040 are 12040 apart, two halvings, which gives 0.2.
TEST_F(Normalise, DecayWeightFollowsTimeWords) {
  struct Case {
    int16_t t1, t2;
    double weight;
  } cases[] = {{0, 0, 0.8}, {0, 6020, 0.4}, {6020, 0, 0.4}, {1000, 13040, 0.2}};
  for (auto c : cases) {
    PairMap pm;
    ReverseCall call;
    call.s = pm.build();
    hw(call.s, 5) = c.t1;
    hw(call.s, 23) = c.t2;
    ASSERT_EQ(call.run(reverse), 0);
    // The first pixel, the peak and the last pixel of the 20 by 40 map.
    for (int i : {0, 12 * 64 + 20, 19 * 64 + 39})
      EXPECT_NEAR(call.corrected[i], call.s[i] - c.weight * call.s[kS2 + i], 1.0) << c.t1 << " " << c.t2;
  }
}

// Study 2's slice rows resampled to study 1's slice-row count, total kept.
struct Resampled {
  PairMap pm;
  ReverseCall call;
  MapWords original;
  long total = 0;
  Resampled(callext::Routine reverse, int slice1, int slice2) {
    pm.apical = 3;
    pm.rows1 = 3 + slice1;
    pm.rows2 = 3 + slice2;
    call.s = pm.build();
    // Replaces the bump with a ramp: rows differ by 10 and columns by at most 2, so a resampled
    // word reveals which old row it came from.
    for (int r = 0; r < pm.rows2; ++r)
      for (int col = 0; col < 40; ++col) call.s[kS2 + r * 64 + col] = static_cast<int16_t>(100 + 10 * r + col % 3);
    original = call.s;
    for (int r = 0; r < pm.rows2; ++r)
      for (int col = 0; col < 40; ++col) total += original[kS2 + r * 64 + col];
    // Not an ASSERT, because those return from the function and cannot be used in a constructor.
    EXPECT_EQ(call.run(reverse), 0);
  }
  int16_t before(int row, int col) const { return original[kS2 + row * 64 + col]; }
  int16_t after(int row, int col) const { return call.resampled[kS2 + row * 64 + col]; }
};

TEST_F(Normalise, ResamplingTwentySliceRowsToTenTakesEveryOtherRow) {
  Resampled s(reverse, 10, 20);
  const int source[10] = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
  long kept = 0;
  for (int col = 0; col < 40; ++col) {
    for (int r = 0; r < 3; ++r) kept += s.before(r, col);
    for (int old : source) kept += s.before(3 + old, col);
  }
  // The rows taken hold fewer counts than the whole study, so every word is scaled up to make good
  // the loss: 194097 / 105707 is about 1.836, and a word of 100 becomes 184. The apical rows are
  // scaled too, though they keep their places.
  const double keep = static_cast<double>(s.total) / kept;
  long after = 0;
  for (int col = 0; col < 40; ++col) {
    for (int r = 0; r < 3; ++r) ASSERT_EQ(s.after(r, col), std::lround(keep * s.before(r, col)));
    for (int i = 0; i < 10; ++i) ASSERT_EQ(s.after(3 + i, col), std::lround(keep * s.before(3 + source[i], col))) << i;
    for (int r = 0; r < 13; ++r) after += s.after(r, col);
  }
  // Each of the 13 * 40 words can be off by half a count from rounding, hence the tolerance of
  // 260.
  EXPECT_NEAR(after, s.total, 13 * 40 / 2);  // the total count is kept
  EXPECT_EQ(hw(s.call.resampled, 20), 13);
  // The study map and the corrected map keep study 2 as passed.
  for (int i = 0; i < 4032; ++i) ASSERT_EQ(s.call.s[i], s.original[i]);
  EXPECT_EQ(hw(s.call.s, 20), 23);
  EXPECT_EQ(s.call.corrected[kS2 + 22 * 64], s.original[kS2 + 22 * 64]);
}

TEST_F(Normalise, ResamplingTenSliceRowsToTwentyRepeatsTheFirst) {
  Resampled s(reverse, 20, 10);
  // Read back from an apical word of 100 that was rounded to a whole number, so this scale is
  // approximate and the checks below allow a difference of 1.
  const double keep = static_cast<double>(s.after(0, 0)) / s.before(0, 0);
  for (int col = 0; col < 40; ++col) {
    EXPECT_EQ(s.after(3, col), s.after(4, col));
    EXPECT_NEAR(s.after(3, col), keep * s.before(3, col), 1.0);
    EXPECT_GT(s.after(22, col), s.after(4, col));  // the last new row comes from the last old row
    EXPECT_NEAR(s.after(22, col), keep * s.before(12, col), 1.0);
  }
  EXPECT_EQ(hw(s.call.resampled, 20), 23);
}

TEST_F(Normalise, ZeroReferenceValueGivesUnitFactor) {
  PairMap pm;
  // Makes all of study 2 zero, so 100000 / reference cannot be formed; the factor becomes 100,
  // which is 1 in hundredths.
  pm.ratio = 0;
  ReverseCall call;
  call.s = pm.build();
  ASSERT_EQ(call.run(reverse), 0);
  EXPECT_EQ(hw(call.s, 15), 125);
  EXPECT_EQ(hw(call.s, 33), 100);

  PetNormCall pet;
  pet.m = pm.build();
  ASSERT_EQ(pet.run(pet_norm), 0);
  EXPECT_EQ(hw(pet.m, 15), 125);
  EXPECT_EQ(hw(pet.m, 33), 100);
  EXPECT_EQ(pet.p[kS2], std::lround(0.8 * 300));  // ratio 100 / 125

  pm.ratio = 0.5;
  pet.m = pm.build();
  // Clears only study 1's reference pixel. Study 2 still has 400 there, so its factor stays 250
  // while study 1's falls back to 100.
  pet.m[12 * 64 + 20] = 0;
  ASSERT_EQ(pet.run(pet_norm), 0);
  EXPECT_EQ(hw(pet.m, 15), 100);
  EXPECT_EQ(hw(pet.m, 33), 250);
}

TEST_F(Normalise, SmallHalvesStayInsideTheMap) {
  for (int rows = 1; rows <= 4; ++rows)
    for (int n : {1, 2, 40}) {
      PairMap pm;
      pm.rows1 = pm.rows2 = rows;
      // The default of 3 would exceed the row count for the smallest maps, and that is refused.
      pm.apical = 0;
      pm.n = n;
      ReverseCall call;
      call.s = pm.build();
      ASSERT_EQ(call.run(reverse), 0) << rows << " " << n;
      // The bump's centre at (12, 20) lies outside these maps, and with one or two samples study 1
      // is a flat 100, so there is no single peak to find.
      EXPECT_LT(call.row, rows);
      EXPECT_LT(call.column, n);
    }
}

TEST_F(Normalise, PetNormOfScaledCopyIsFlatAndRescalesSecondMap) {
  PairMap pm;
  PetNormCall call;
  call.m = pm.build();
  const MapWords original = call.m;
  // Values run up to 499, so doubling takes some past 800 and exercises the cap: 300 becomes 600,
  // 450 becomes 800.
  for (int i = 0; i < 4096; ++i) call.p[i] = static_cast<int16_t>(i % 500);
  const MapWords p_before = call.p;
  ASSERT_EQ(call.run(pet_norm), 0);

  EXPECT_EQ(hw(call.m, 15), 125);
  EXPECT_EQ(hw(call.m, 33), 250);
  for (int i = 0; i < 4032; ++i) ASSERT_EQ(call.m[i], original[i]);
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 40; ++c) ASSERT_EQ(call.diff[r * 64 + c], 0) << r << "," << c;
  EXPECT_EQ(call.diff[kS2], -1);

  // Ratio 250 / 125 = 2, capped at the maximum count 800.
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 40; ++c) {
      const int i = kS2 + r * 64 + c;
      ASSERT_EQ(call.p[i], std::min(800, 2 * p_before[i])) << r << "," << c;
    }
  EXPECT_EQ(call.p[kS2 + 20 * 64], p_before[kS2 + 20 * 64]);
  EXPECT_EQ(call.p[100], p_before[100]);  // first half untouched
  for (int w = 0; w < 64; ++w) {
    EXPECT_EQ(call.p[4032 + w], w == 20 ? original[4032 + w] : call.m[4032 + w]);
    EXPECT_EQ(call.diff[4032 + w], call.p[4032 + w]);
  }
}

TEST_F(Normalise, PetNormResamplesInPlace) {
  PairMap pm;
  // Study 2 has 10 slice rows to study 1's 17, so it is stretched to 20 rows inside m itself.
  pm.rows2 = 13;
  PetNormCall call;
  call.m = pm.build();
  ASSERT_EQ(call.run(pet_norm), 0);
  EXPECT_EQ(hw(call.m, 20), 20);
  EXPECT_EQ(hw(call.diff, 20), 13);  // header copied before word 20 is set
  // P's study 2 is scaled over study 2's original 13 rows only.
  EXPECT_NE(call.p[kS2 + 12 * 64], 300);
  EXPECT_EQ(call.p[kS2 + 13 * 64], 300);
  // Row 19 was zero on entry, as only 13 rows were filled.
  EXPECT_NE(call.m[kS2 + 19 * 64], 0);
}

// One change to an otherwise valid map. `what` becomes part of the test's name, so it may hold
// only letters, digits and underscores.
struct BadMapWords {
  const char *what;
  std::function<void(MapWords &)> change;
};

class NormaliseRefuses : public Normalise, public testing::WithParamInterface<BadMapWords> {};

TEST_P(NormaliseRefuses, WithoutWriting) {
  PairMap pm;
  ReverseCall call;
  call.s = pm.build();
  GetParam().change(call.s);
  const MapWords original = call.s;
  EXPECT_EQ(call.run(reverse), -1);
  EXPECT_TRUE(call.untouched(original));
  EXPECT_EQ(idl_recorder::messages().size(), 1u);

  // The same map goes to pet_norm, which must refuse it as well and leave all three arrays alone.
  PetNormCall pet;
  pet.m = original;
  EXPECT_EQ(pet.run(pet_norm), -1);
  EXPECT_EQ(pet.m, original);
  EXPECT_EQ(pet.p, MapWords(4096, 300));
  EXPECT_EQ(pet.diff, MapWords(4096, -1));
}

// Row limits differ because the header shortens the second half: 33 rows are too many for study 1,
// 32 for study 2. Study 1 with 32 rows is refused as well when study 2 has 20, since study 2 would
// have to grow to 32. The two sample counts are changed together where the limit itself is tested,
// and singly where their disagreement is.
INSTANTIATE_TEST_SUITE_P(
    Maps, NormaliseRefuses,
    testing::Values(BadMapWords{"rows1_0", [](MapWords &m) { hw(m, 2) = 0; }},
                    BadMapWords{"rows1_33", [](MapWords &m) { hw(m, 2) = 33; }},
                    BadMapWords{"rows2_32", [](MapWords &m) { hw(m, 20) = 32; }},
                    BadMapWords{"rows2_negative", [](MapWords &m) { hw(m, 20) = -3; }},
                    BadMapWords{"n_0", [](MapWords &m) { hw(m, 4) = hw(m, 22) = 0; }},
                    BadMapWords{"n_65", [](MapWords &m) { hw(m, 4) = hw(m, 22) = 65; }},
                    BadMapWords{"n_differ", [](MapWords &m) { hw(m, 22) = 39; }},
                    BadMapWords{"apical_beyond_rows", [](MapWords &m) { hw(m, 3) = 21; }},
                    BadMapWords{"apical_differ_when_resampling", [](MapWords &m) { hw(m, 20) = 15, hw(m, 21) = 4; }},
                    BadMapWords{"no_slice_rows_1", [](MapWords &m) { hw(m, 3) = 20, hw(m, 20) = 15, hw(m, 21) = 20; }},
                    BadMapWords{"no_slice_rows_2", [](MapWords &m) { hw(m, 20) = 3; }},
                    BadMapWords{"study1_overfills_study2", [](MapWords &m) { hw(m, 2) = 32; }}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(Normalise, WrongCountsAndBadReferenceAreRefused) {
  PairMap pm;
  ReverseCall call;
  call.s = pm.build();
  const MapWords original = call.s;
  EXPECT_EQ(call.run(reverse, 6), -1);
  EXPECT_EQ(call.run(reverse, 8), -1);
  EXPECT_TRUE(call.untouched(original));
  // A wrong argument count is refused silently, whereas a bad map leaves one message.
  EXPECT_TRUE(idl_recorder::messages().empty());

  PetNormCall pet;
  pet.m = original;
  EXPECT_EQ(pet.run(pet_norm, 4), -1);
  // One step outside the 20 by 40 map on each side: valid rows are 0 to 19 and valid columns 0 to
  // 39.
  for (auto [row, column] : {std::pair{-1, 0}, {20, 0}, {0, 40}, {0, -1}}) {
    pet.row = static_cast<int16_t>(row);
    pet.column = static_cast<int16_t>(column);
    EXPECT_EQ(pet.run(pet_norm), -1) << row << "," << column;
  }
  EXPECT_EQ(pet.m, original);
  EXPECT_EQ(pet.diff, MapWords(4096, -1));
}

}  // namespace
