/*
 * Checks bandb1d through its external call interface against two independent optimum finders, one
 * trying every sequence and one filling a table. Random scores go through run, and expect_optimal
 * then tests the returned levels for range, step rule and mean score. Hand-made scores cover the
 * step rule and ties, and bad calls must return -1 and leave the level array untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "call_external.h"

namespace {

constexpr int kLevels = 17, kStride = 18;

class Bandb1d : public testing::Test {
 protected:
  // Must be declared before bandb, whose initialiser uses it.
  callext::Module module{QUASTREL_PATH};
  callext::Routine bandb = module.routine("bandb1d");

  std::vector<int16_t> run(std::vector<float> scores, int16_t n, int32_t *result = nullptr) {
    // The -3 fill is no valid level, so untouched entries show. Sixteen entries leave one spare
    // behind the longest accepted run of 15 items.
    std::vector<int16_t> levels(16, -3);
    callext::Args a;
    a.array(scores).array(levels).ref(n);
    const int32_t r = a.call(bandb);
    if (result) *result = r;
    return levels;
  }
};

// From level 7 the next item may take 7, 6 or 5.
bool allowed(int from, int to) { return to <= from && to >= from - 2; }

// Best total over every level sequence whose steps are 0, -1 or -2, by trying
// them all.
double exhaustive_best(const std::vector<float> &s, int n) {
  double best = -1e300;
  std::vector<int> path(n);
  // The lambda receives itself as an argument so that it can recurse; path holds the levels chosen
  // so far, and each step reads only the entry before its own.
  auto walk = [&](auto &self, int item, double total) -> void {
    if (item == n) {
      best = std::max(best, total);
      return;
    }
    for (int level = 0; level < kLevels; ++level) {
      if (item > 0 && !allowed(path[item - 1], level)) continue;
      path[item] = level;
      self(self, item + 1, total + s[item * kStride + level]);
    }
  };
  walk(walk, 0, 0);
  return best;
}

// The same by dynamic programming over (item, level), for long sequences.
double table_best(const std::vector<float> &s, int n) {
  std::vector<double> best(kLevels);
  for (int l = 0; l < kLevels; ++l) best[l] = s[l];
  for (int i = 1; i < n; ++i) {
    // Level l can only be reached from l, l + 1 or l + 2, cut off at 16: level 4 follows 4, 5 or
    // 6, while level 16 follows only 16.
    std::vector<double> next(kLevels, -1e300);
    for (int l = 0; l < kLevels; ++l)
      for (int from = l; from <= std::min(l + 2, kLevels - 1); ++from)
        next[l] = std::max(next[l], best[from] + s[i * kStride + l]);
    best = next;
  }
  return *std::max_element(best.begin(), best.end());
}

double total_of(const std::vector<float> &s, const std::vector<int16_t> &levels, int n) {
  double total = 0;
  for (int i = 0; i < n; ++i) total += s[i * kStride + levels[i]];
  return total;
}

std::vector<float> random_scores(std::mt19937 &rng, int n) {
  std::uniform_real_distribution<float> u(-5, 10);
  std::vector<float> s(n * kStride);
  for (auto &v : s) v = u(rng);
  return s;
}

// Compares scores rather than levels, because different sequences may tie for the optimum. An
// ASSERT failure leaves only this helper, not the calling test.
void expect_optimal(const std::vector<float> &s, const std::vector<int16_t> &levels, int n, double best) {
  for (int i = 0; i < n; ++i) ASSERT_TRUE(levels[i] >= 0 && levels[i] < kLevels) << i;
  for (int i = 1; i < n; ++i) ASSERT_TRUE(allowed(levels[i - 1], levels[i])) << levels[i - 1] << "->" << levels[i];
  EXPECT_NEAR(total_of(s, levels, n) / n, best / n, 1e-4);
  EXPECT_EQ(levels[n], -3) << "nothing written past the items";
}

TEST_F(Bandb1d, MatchesExhaustiveSearchOnRandomScores) {
  std::mt19937 rng(1234);
  // Eight items give at most 17 * 3^7 = 37179 sequences, few enough to try them all.
  for (int n = 1; n <= 8; ++n)
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE(testing::Message() << "n " << n << " trial " << trial);
      const auto s = random_scores(rng, n);
      int32_t r = -1;
      const auto levels = run(s, static_cast<int16_t>(n), &r);
      EXPECT_EQ(r, 0);
      expect_optimal(s, levels, n, exhaustive_best(s, n));
    }
}

TEST_F(Bandb1d, LongSequencesMatchTheTableOptimum) {
  std::mt19937 rng(99);
  // Fifteen items could give some 81 million sequences, so the table supplies the optimum here.
  for (int n : {12, 15})
    for (int trial = 0; trial < 3; ++trial) {
      SCOPED_TRACE(testing::Message() << "n " << n << " trial " << trial);
      const auto s = random_scores(rng, n);
      expect_optimal(s, run(s, static_cast<int16_t>(n)), n, table_best(s, n));
    }
}

TEST_F(Bandb1d, FallsByAtMostTwoAndNeverRises) {
  std::vector<float> s(3 * kStride, 0);
  // The steps 7 to 6 to 4 fall by one and then two, so all three tens can be collected.
  s[0 * kStride + 7] = s[1 * kStride + 6] = s[2 * kStride + 4] = 10;
  auto levels = run(s, 3);
  EXPECT_EQ(levels[0], 7);
  EXPECT_EQ(levels[1], 6);
  EXPECT_EQ(levels[2], 4);

  // 4 then 5 would score 20 but may not be taken.
  std::vector<float> up(2 * kStride, 0);
  // The best allowed total is 10, reached by several sequences such as 4, 4 or 5, 5, so only the
  // step rule is checked.
  up[0 * kStride + 4] = 10;
  up[1 * kStride + 5] = 10;
  levels = run(up, 2);
  EXPECT_LE(levels[1], levels[0]);
  EXPECT_GE(levels[1], levels[0] - 2);
}

TEST_F(Bandb1d, SingleItemTakesTheBestLevelAndTheLaterOnTies) {
  std::vector<float> s(kStride, 1);
  s[3] = 4;
  s[17] = 100;  // the 18th value is no level
  EXPECT_EQ(run(s, 1)[0], 3);
  s[9] = 4;  // equal scores: the later level stands first in the list
  EXPECT_EQ(run(s, 1)[0], 9);
}

TEST_F(Bandb1d, RefusesWhatItCannotHold) {
  std::vector<float> s(16 * kStride, 1);
  // The accepted range is 1 to 15; these counts lie on both sides of it.
  for (int16_t n : {0, -1, 16, 300}) {
    int32_t r = 0;
    const auto levels = run(s, n, &r);
    EXPECT_EQ(r, -1) << n;
    for (auto l : levels) ASSERT_EQ(l, -3);
  }
  // The NaN sits in the last of the three items, so the first level staying -3 shows that nothing
  // is written before all scores are checked.
  s[2 * kStride + 4] = NAN;
  int32_t r = 0;
  EXPECT_EQ(run(s, 3, &r)[0], -3);
  EXPECT_EQ(r, -1);

  std::vector<int16_t> levels(4, -3);
  callext::Args two;
  two.array(s).array(levels);
  EXPECT_EQ(two.call(bandb), -1);
  int16_t n = 2;
  callext::Args no_scores;
  no_scores.null().array(levels).ref(n);
  EXPECT_EQ(no_scores.call(bandb), -1);
  for (auto l : levels) EXPECT_EQ(l, -3);
}

}  // namespace
