// A call abandoned part-way (no memory, a run-time error) returns -1, leaves
// nothing allocated behind, and the next call works.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "find_lv_axis.h"
#include "lv_phantom.h"
#include "numerics.h"

using namespace lvaxis;

TEST(AbandonedCall, FreesEverythingAndTheNextCallWorks) {
  synthetic::LvPhantom p;
  const std::vector<int16_t> original = synthetic::make_lv_volume(p);
  // Fail the first allocation (the mask planes: 64 slices of 1 + 64 blocks),
  // one of the extraction's byte planes, the float volume, and one of the
  // wall mid-point rows.
  for (long failing : {0L, 5000L, 8320L, 9000L}) {
    std::vector<int16_t> volume = original;
    float a1 = -1, a2 = -2, w = -3, centre[3] = {0, 0, 0};
    set_block_countdown(failing);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int r = find_lv_axis_call(volume.data(), 0, 64, 64, 64, &a1, &a2, &w, centre);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    set_block_countdown(-1);
    EXPECT_EQ(r, -1) << failing;
    const bool reported =
        err.find("Numerical Recipes run-time error...\nallocation failure") != std::string::npos ||
        err.ends_with("lvaxis: error, not enough memory for the data set\n\nlvaxis: ERROR from get_data\n");
    EXPECT_TRUE(reported) << failing << ": " << err;
    EXPECT_EQ(live_blocks(), 0u) << failing;
    EXPECT_EQ(a1, -1.0f);
  }
  std::vector<int16_t> volume = original;
  float a1 = 0, a2 = 0, w = 0, centre[3];
  testing::internal::CaptureStdout();
  EXPECT_EQ(find_lv_axis_call(volume.data(), 0, 64, 64, 64, &a1, &a2, &w, centre), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(a1, p.azimuth_deg, 3.0);
  EXPECT_EQ(live_blocks(), 0u);
}
