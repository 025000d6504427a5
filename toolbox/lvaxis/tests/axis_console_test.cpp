// The axis finder's console on the standard synthetic ventricle, line for
// line and digit for digit, against the record in fixtures/ (made before the
// facet search was rebuilt, so any change of a result shows here).  To make
// the record anew after a deliberate change of the console:
//   LVAXIS_WRITE_CONSOLE_FIXTURE=1 lvaxis_axis_console_test
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "find_lv_axis.h"
#include "lv_phantom.h"

namespace {

const std::string kRecord = std::string(LVAXIS_FIXTURES) + "/lvaxis_console_64.txt";

}  // namespace

TEST(AxisConsole, StandardVentricleGivesTheRecordedConsole) {
  synthetic::LvPhantom p;  // 64 cubed, axis at 30 and 20 degrees
  std::vector<int16_t> volume = synthetic::make_lv_volume(p);
  float angles[3] = {0, 0, 0}, centre[3] = {0, 0, 0};
  testing::internal::CaptureStdout();
  const int r = lvaxis::find_lv_axis_call(volume.data(), 0, 64, 64, 64, &angles[0], &angles[1], &angles[2], centre);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r, 0);
  char results[160];
  std::snprintf(results, sizeof results, "angles %a %a centre %a %a %a\n", angles[0], angles[1], centre[0], centre[1],
                centre[2]);
  out += results;
  if (std::getenv("LVAXIS_WRITE_CONSOLE_FIXTURE")) {
    std::ofstream(kRecord, std::ios::binary) << out;
    GTEST_SKIP() << "record written";
  }
  std::ifstream in(kRecord, std::ios::binary);
  ASSERT_TRUE(in) << kRecord;
  std::stringstream record;
  record << in.rdbuf();
  EXPECT_EQ(out, record.str());
}
