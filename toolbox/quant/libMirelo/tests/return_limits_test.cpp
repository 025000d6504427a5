#include <gtest/gtest.h>

#include <vector>

#include "call_external.h"
#include "idl_recorder.h"
#include "polar_map_words.h"

namespace {

struct Limits {
  std::vector<int16_t> map = std::vector<int16_t>(4096, kUnset);
  std::vector<int16_t> record = std::vector<int16_t>(7680, 0);
  int16_t flag = 0;

  Limits() {
    header(2) = 12, header(3) = 4;   // study 1: levels 0,1,1,2 then 4-11
    header(20) = 10, header(21) = 3; // study 2
  }
  int16_t &header(int w) { return map[4032 + w]; }
  int16_t value(int study, int row, int col) const { return map[(study == 2 ? 2048 : 0) + row * 64 + col]; }
  int32_t run(callext::Routine routine, int drop_last = 0) {
    callext::Args a;
    a.array(map).array(record).ref(flag);
    return routine(a.argc() - drop_last, a.argv());
  }
};

class ReturnLimits : public testing::Test {
 protected:
  callext::Module mirelo{MIRELO_PATH};
  callext::Routine return_limits = mirelo.routine("return_limits");
  void SetUp() override { idl_recorder::clear(); }
};

// Study 1 from kind 0's profile without transitions, study 2 from the default
// table (kind 1 has no profile).
TEST_F(ReturnLimits, WritesNegativeLimitsTimesHundred) {
  Limits m;
  const int16_t profile[7] = {150, 229, 300, 400, 500, 600, 700};
  for (int i = 0; i < 7; ++i) m.record[107 + i] = profile[i];
  m.record[43] = 0;
  ASSERT_EQ(m.run(return_limits), 0);

  for (int row = 0; row < 12; ++row)
    for (int c = 0; c < 40; ++c) {
      const int s = c < 2 ? c + 40 : c;
      const int region = s <= 7 ? 1 : s <= 14 ? 2 : s <= 21 ? 3 : s <= 27 ? 4 : s <= 34 ? 5 : 6;
      const bool apex = row < 4;  // levels 0-2 (row 3 is level 2)
      ASSERT_EQ(m.value(1, row, c), -(apex ? 150 : profile[region])) << row << "," << c;
    }
  // Default table, flag 0: level 0 column 0 is 2.5; row 3 of study 2 is
  // level 4 (first slice row); level 1 column 22 is 2.0666..., truncated.
  EXPECT_EQ(m.value(2, 0, 0), -250);
  EXPECT_EQ(m.value(2, 3, 12), -250);
  EXPECT_EQ(m.value(2, 1, 22), -206);
  EXPECT_EQ(m.value(2, 9, 39), -375);
  // Untouched: columns 40-63, rows beyond the counts, the header row.
  EXPECT_EQ(m.value(1, 0, 40), kUnset);
  EXPECT_EQ(m.value(1, 12, 0), kUnset);
  EXPECT_EQ(m.value(2, 10, 0), kUnset);
  EXPECT_EQ(m.header(2), 12);
  EXPECT_EQ(m.header(5), kUnset);
}

TEST_F(ReturnLimits, TableFlagSelectsTheSecondTable) {
  Limits m;
  m.flag = 1;
  ASSERT_EQ(m.run(return_limits), 0);
  EXPECT_EQ(m.value(1, 0, 0), -200);
  EXPECT_EQ(m.value(1, 11, 35), -300);
}

TEST_F(ReturnLimits, RefusesWithoutWriting) {
  Limits m;
  const std::vector<int16_t> before = m.map;
  EXPECT_EQ(m.run(return_limits, 1), -1);
  EXPECT_EQ(m.map, before);
  EXPECT_TRUE(idl_recorder::messages().empty());

  m.header(21) = 9;  // more apical rings than levels can take
  EXPECT_EQ(m.run(return_limits), -1);
  m.header(21) = 3;
  m.header(2) = 33;
  EXPECT_EQ(m.run(return_limits), -1);
  m.header(2) = 12;
  for (int w = 0; w < 4032; ++w) ASSERT_EQ(m.map[w], kUnset);
  EXPECT_EQ(idl_recorder::messages().size(), 2u);
}

}  // namespace
