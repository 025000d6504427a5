// lvaxis_idlsub through the module, on synthetic left-ventricle shells with
// known long-axis angles and centre.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "call_external.h"
#include "lv_phantom.h"

namespace {

struct AxisCall {
  std::vector<int16_t> volume;
  int16_t mode = 0, C = 64, R = 64, S = 64;
  float io[3] = {-111, -222, -333};
  float centre[3] = {-1, -1, -1};
  std::string out, err;

  int32_t run(callext::Routine routine, int argc = 7) {
    callext::Args a;
    a.array(volume).ref(mode).ref(C).ref(R).ref(S).ref(io).ref(centre);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int32_t r = routine(argc, a.argv());
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return r;
  }
};

int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Distance of the returned centre from the phantom's long axis, and its
// position along the axis relative to the cavity centre.
void centre_error(const synthetic::LvPhantom &p, const float c[3], double *across, double *along) {
  const auto u = synthetic::lv_axis(p);
  const auto m = synthetic::lv_cavity_centre(p);
  const double d[3] = {c[0] - m[0], c[1] - m[1], c[2] - m[2]};
  *along = d[0] * u[0] + d[1] * u[1] + d[2] * u[2];
  *across = std::sqrt(std::max(0.0, d[0] * d[0] + d[1] * d[1] + d[2] * d[2] - *along * *along));
}

class LvaxisIdlsub : public testing::Test {
 protected:
  callext::Module daxilo{DAXILO_PATH};
  callext::Routine lvaxis = daxilo.routine("lvaxis_idlsub");
};

}  // namespace

TEST_F(LvaxisIdlsub, FindsTheAxisOfShellsAtKnownAngles) {
  struct Case {
    float azimuth, elevation;
    std::array<float, 3> centre;
  } cases[] = {{30, 20, {34, 30, 33}}, {50, 20, {34, 30, 33}}, {12, 38, {30, 35, 31}}, {40, 50, {36, 27, 30}}};
  float first_angle[4];
  int i = 0;
  for (const auto &c : cases) {
    synthetic::LvPhantom p;
    p.azimuth_deg = c.azimuth, p.elevation_deg = c.elevation, p.centre = c.centre;
    AxisCall call;
    call.volume = synthetic::make_lv_volume(p);
    ASSERT_EQ(call.run(lvaxis), 0) << call.err;
    EXPECT_NEAR(call.io[0], c.azimuth, 3.0) << c.azimuth << "/" << c.elevation;
    EXPECT_NEAR(call.io[1], c.elevation, 3.0) << c.azimuth << "/" << c.elevation;
    double across, along;
    centre_error(p, call.centre, &across, &along);
    EXPECT_LT(across, 1.0) << c.azimuth << "/" << c.elevation;
    // Wall mid-points crowd where the cavity is wide, towards the base.
    EXPECT_LT(std::fabs(along), 5.0) << c.azimuth << "/" << c.elevation;
    // One pass was enough.
    EXPECT_EQ(count_of(call.out, "End of PASS #"), 1);
    EXPECT_EQ(count_of(call.out, "Threshold increased"), 0);
    first_angle[i++] = call.io[0];
  }
  // Turning the phantom by 20 degrees in the slice plane turns angle 1 alike.
  EXPECT_NEAR(first_angle[1] - first_angle[0], 20.0, 2.0);
}

TEST_F(LvaxisIdlsub, ConsoleCarriesTheDiagnostics) {
  synthetic::LvPhantom p;
  AxisCall call;
  call.volume = synthetic::make_lv_volume(p);
  call.volume[5] = -40;  // negative voxels come back as 0
  ASSERT_EQ(call.run(lvaxis), 0);
  EXPECT_EQ(call.volume[5], 0);
  for (const char *text :
       {"Computing threshold ...\n", "Original Threshold = ", "THRESHOLD = ", "Extracting LV from data ...\n",
        "Done with Slice # ", "\nlvaxis: looking for threshold ", "lvaxis: minimum value 0.000000 maximum value ",
        "\nlvaxis: analyzing normals\n", "anorm5 : 0 th Normal Analyzed ...\n", "Total number of intersections = ",
        "Seed point = ", "Radius(SD) of Search = ", "back from newfit\n", "before reform\n", "cb,ce=",
        "done with anorm5\n", "valid=", "End of PASS # 1 ...\n", "Mean = ", "Length across = ", "Mid point = "})
    EXPECT_NE(call.out.find(text), std::string::npos) << text;
  // The principal direction, "%.2f %.2f %.2f\n", just before the pass line.
  const size_t pass = call.out.find("End of PASS # 1 ...\n");
  ASSERT_NE(pass, std::string::npos);
  const size_t line = call.out.rfind('\n', pass - 2) + 1;
  float d[3];
  char tail;
  ASSERT_EQ(std::sscanf(call.out.c_str() + line, "%f %f %f%c", &d[0], &d[1], &d[2], &tail), 4);
  EXPECT_EQ(tail, '\n');
  EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1.0, 0.02);
  // The background is above 0, but the negative voxel became the minimum 0:
  // no out-of-range warning.
  EXPECT_EQ(call.err, "");
  // The working value is the last distance of the trimming step.
  EXPECT_GT(call.io[2], 0.0f);
  EXPECT_LT(call.io[2], 64.0f);
}

TEST_F(LvaxisIdlsub, UnacceptableAnglesRunThreePasses) {
  // A negative azimuth never satisfies angle 1 >= 0: three passes, the
  // threshold raised by an eighth each time, and the last pass's angles.
  synthetic::LvPhantom p;
  p.azimuth_deg = -30;
  AxisCall call;
  call.volume = synthetic::make_lv_volume(p);
  ASSERT_EQ(call.run(lvaxis), 0);
  EXPECT_EQ(count_of(call.out, "End of PASS #"), 3);
  std::vector<double> thresholds;
  const std::string key = "looking for threshold ";
  for (size_t p = call.out.find(key); p != std::string::npos; p = call.out.find(key, p + 1))
    thresholds.push_back(std::stod(call.out.substr(p + key.size())));
  ASSERT_EQ(thresholds.size(), 3u);
  EXPECT_NEAR(thresholds[1], thresholds[0] * 1.125, 1e-3);
  EXPECT_NEAR(thresholds[2], thresholds[0] * 1.265625, 1e-3);
  EXPECT_EQ(count_of(call.out, "Threshold increased to "), 2);
  EXPECT_NEAR(call.io[0], -30, 3.0);
  EXPECT_NEAR(call.io[1], 20, 3.0);
}

TEST_F(LvaxisIdlsub, RefusedCallsChangeNothing) {
  synthetic::LvPhantom p;
  const std::vector<int16_t> volume = synthetic::make_lv_volume(p);
  struct Case {
    int argc;
    int16_t C, R, S;
  } cases[] = {{6, 64, 64, 64}, {8, 64, 64, 64}, {7, 64, 48, 64}, {7, 64, 64, 3}, {7, 4, 4, 64}, {7, -64, -64, 64},
               {7, 64, 64, 0}};
  for (const auto &c : cases) {
    AxisCall call;
    call.volume = volume;
    call.volume[0] = -5;
    call.C = c.C, call.R = c.R, call.S = c.S;
    EXPECT_EQ(call.run(lvaxis, c.argc), -1);
    EXPECT_EQ(call.out, "");
    EXPECT_EQ(call.err, "");
    EXPECT_EQ(call.volume[0], -5);
    EXPECT_EQ(call.io[0], -111);
    EXPECT_EQ(call.io[2], -333);
    EXPECT_EQ(call.centre[0], -1);
  }
}

TEST_F(LvaxisIdlsub, FailedCallLeavesTheModuleUsable) {
  // A solid ball has no cavity: no ray meets a facet facing back.
  AxisCall ball;
  ball.volume.assign(64 * 64 * 64, 0);
  for (int z = 0; z < 64; ++z)
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const double d = std::hypot(x - 32, y - 30, z - 33);
        ball.volume[x + 64 * (y + 64 * z)] = int16_t(std::lround(1000 * std::exp(-0.5 * std::pow(d / 7.0, 2))));
      }
  EXPECT_EQ(ball.run(lvaxis), -1);
  EXPECT_NE(ball.out.find("\nWARNING: Poor Quality Data or Improper Segmentation\n\nanorm5 : ERROR - Zero Intersections !\n"),
            std::string::npos);
  EXPECT_EQ(ball.err, "\nlvaxis: ERROR in anorms\n");
  EXPECT_EQ(ball.io[0], -111);  // no pass completed: the input values
  EXPECT_EQ(ball.io[1], -222);
  EXPECT_EQ(ball.centre[0], -1);

  // An empty volume leaves the threshold above everything the mask holds.
  AxisCall empty;
  empty.volume.assign(64 * 64 * 64, 0);
  EXPECT_EQ(empty.run(lvaxis), -1);
  EXPECT_EQ(empty.err,
            "\nlvaxis: minimum value 0.000000 maximum value 0.000000\nlvaxis: ERROR - threshold not between the\n"
            "maximum and minimum data values.\n");

  synthetic::LvPhantom p;
  AxisCall good;
  good.volume = synthetic::make_lv_volume(p);
  ASSERT_EQ(good.run(lvaxis), 0);
  EXPECT_NEAR(good.io[0], p.azimuth_deg, 3.0);
}
