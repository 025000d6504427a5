// A model ventricle: a hemisphere of radius 10 below the centre (rings 0-5)
// and a cylinder of radius 10 above it (rings 6-11, two units apart), about
// the z axis with the reference direction x.  Point k of a ring lies at the
// angle k * 9 degrees about the axis.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "call_external.h"

namespace {

constexpr int16_t kM = 10;  // m + 2 = 12 rings
constexpr int kRings = kM + 2;
constexpr float kRadius = 10;
constexpr double kDeg = M_PI / 180;

struct V {
  float x, y, z;
};

// The point at angle theta (about z, measured the way the routines measure
// it: from x towards -y) and cylinder radius r, height z.
V at_angle(double theta_deg, double r, double z) {
  return {static_cast<float>(r * std::cos(theta_deg * kDeg)), static_cast<float>(-r * std::sin(theta_deg * kDeg)),
          static_cast<float>(z)};
}

// The point at polar angle phi from the apex direction -z, distance d.
V below(double theta_deg, double phi_deg, double d) {
  const double r = d * std::sin(phi_deg * kDeg);
  return at_angle(theta_deg, r, -d * std::cos(phi_deg * kDeg));
}

std::vector<float> model_surface() {
  std::vector<float> p;
  for (int j = 0; j < kRings; ++j)
    for (int k = 0; k < 40; ++k) {
      V v = j == 0 ? V{0, 0, -kRadius} : j < 6 ? below(9.0 * k, 15.0 * j, kRadius) : at_angle(9.0 * k, kRadius, 2.0 * (j - 6));
      p.insert(p.end(), {v.x, v.y, v.z});
    }
  return p;
}

// One cross-section: 16 points on a small circle about c.
void add_section(std::vector<float> &pts, V c) {
  for (int q = 0; q < 16; ++q) {
    const double a = 2 * M_PI * q / 16;
    pts.insert(pts.end(), {c.x + static_cast<float>(0.5 * std::cos(a)), c.y + static_cast<float>(0.5 * std::sin(a)),
                           c.z + static_cast<float>(0.3 * std::sin(2 * a))});
  }
}

V centroid(const std::vector<float> &pts, int section) {
  double s[3] = {0, 0, 0};
  for (int q = 0; q < 16; ++q)
    for (int i = 0; i < 3; ++i) s[i] += pts[(section * 16 + q) * 3 + i];
  return {static_cast<float>(s[0] / 16), static_cast<float>(s[1] / 16), static_cast<float>(s[2] / 16)};
}

class VesselFit : public testing::Test {
 protected:
  callext::Module module{QUASTREL_PATH};
  callext::Routine find = module.routine("find_rr_hh_th");
  callext::Routine new_center = module.routine("compute_new_center");
  callext::Routine mar_map = module.routine("compute_mar_map");
  callext::Routine cost_of = module.routine("get_cost");

  std::vector<float> surface = model_surface();
  std::vector<float> hh = std::vector<float>(kRings * 40, -99), rr = hh, th = hh;
  std::vector<float> centre = {7, 7, 7}, axis = {0, 0, 1}, ref = {1, 0, 0};
  int16_t m = kM;

  void SetUp() override {
    callext::Args a;
    a.array(surface).null().array(hh).array(rr).array(th).array(centre).array(axis).array(ref).ref(m);
    ASSERT_EQ(a.call(find), 0);
  }
  float hh_at(int j, int k) const { return hh[j * 40 + k]; }
  float rr_at(int j, int k) const { return rr[j * 40 + k]; }
  float th_at(int j, int k) const { return th[j * 40 + k]; }

  int32_t move(std::vector<float> &pts, int16_t count) {
    callext::Args a;
    a.ref(m).array(pts).ref(count).array(hh).array(rr).array(th).array(centre).array(axis).array(ref);
    return a.call(new_center);
  }
  int32_t mark(std::vector<float> &pts, int16_t count, std::vector<int16_t> &map, std::vector<uint8_t> &flags) {
    callext::Args a;
    a.ref(m).array(pts).ref(count).array(hh).array(rr).array(th).array(map).array(flags).array(centre).array(axis)
        .array(ref);
    return a.call(mar_map);
  }
  float cost(std::vector<float> &pts, int16_t count, int32_t *result = nullptr) {
    float c = -1;
    callext::Args a;
    a.ref(m).array(pts).ref(count).array(hh).array(rr).array(th).array(centre).array(axis).array(ref).ref(c);
    const int32_t r = a.call(cost_of);
    if (result) *result = r;
    return c;
  }
};

TEST_F(VesselFit, SurfaceTablesDescribeTheModel) {
  EXPECT_NEAR(centre[0], 0, 1e-5);
  EXPECT_NEAR(centre[1], 0, 1e-5);
  EXPECT_NEAR(centre[2], 0, 1e-5);
  EXPECT_EQ(axis, (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(ref, (std::vector<float>{1, 0, 0}));
  for (int k = 0; k < 40; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(rr_at(0, k), 10, 1e-4);
    EXPECT_FLOAT_EQ(hh_at(0, k), -1.5707964f);
    EXPECT_NEAR(th_at(0, k), k * 2 * M_PI / 40, 1e-5);
    for (int j = 1; j < kRings; ++j) {
      EXPECT_NEAR(rr_at(j, k), 10, 1e-4) << j;
      // Single-precision acos is coarse near half a turn.
      EXPECT_NEAR(th_at(j, k), k * 9 * kDeg, 1e-3) << j;
      const double want_hh = j < 6 ? (15.0 * j - 90) * kDeg : 2.0 * (j - 6);
      EXPECT_NEAR(hh_at(j, k), want_hh, 1e-4) << j;
    }
  }
}

TEST_F(VesselFit, AngleJustShortOfAFullTurnIsZero) {
  // Point 5 of ring 8 just before the reference direction: 0.005 rad short of 2 pi.
  const V v = at_angle(360 - 0.005 / kDeg, kRadius, 4);
  surface[(8 * 40 + 5) * 3 + 0] = v.x;
  surface[(8 * 40 + 5) * 3 + 1] = v.y;
  SetUp();
  EXPECT_EQ(th_at(8, 5), 0.0f);
  const V w = at_angle(360 - 0.02 / kDeg, kRadius, 4);
  surface[(8 * 40 + 5) * 3 + 0] = w.x;
  surface[(8 * 40 + 5) * 3 + 1] = w.y;
  SetUp();
  EXPECT_NEAR(th_at(8, 5), 2 * M_PI - 0.02, 1e-4);
}

// Cross-sections off the surface: outside the cylinder, inside it, off the
// hemisphere, and beyond the last ring.
std::vector<float> off_surface_sections() {
  std::vector<float> pts;
  add_section(pts, at_angle(40.5, 15, 7));    // over ring 9, pair (4, 5)
  add_section(pts, at_angle(200.0, 6, 3));    // inside, over ring 7
  add_section(pts, below(100.0, 37.5, 15));   // hemisphere, ring 2
  add_section(pts, at_angle(300.0, 14, 13));  // above ring 11
  return pts;
}

TEST_F(VesselFit, NewCentrePullsSectionsOntoTheSurface) {
  auto pts = off_surface_sections();
  const auto before = pts;
  ASSERT_EQ(move(pts, 64), 64);
  struct Want {
    double radius, z, theta;
  };
  // One unit outside the surface, on it beyond the last ring.
  const Want want[] = {{11, 7, 40.5}, {11, 3, 200}, {-1, 0, 100}, {10, 13, 300}};
  for (int v = 0; v < 4; ++v) {
    SCOPED_TRACE(v);
    const V c = centroid(pts, v), old = centroid(before, v);
    if (v == 2) {
      EXPECT_NEAR(std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z), 11, 1e-3);
      // Along the same direction from the centre.
      EXPECT_NEAR(c.x / 11, old.x / 15, 1e-4);
      EXPECT_NEAR(c.z / 11, old.z / 15, 1e-4);
    } else {
      EXPECT_NEAR(std::hypot(c.x, c.y), want[v].radius, 1e-3);
      EXPECT_NEAR(c.z, want[v].z, 1e-4);
      EXPECT_NEAR(std::atan2(-c.y, c.x), std::atan2(-old.y, old.x), 1e-4);
    }
    // The section is moved whole.
    for (int q = 0; q < 16; ++q)
      for (int i = 0; i < 3; ++i)
        ASSERT_NEAR(pts[(v * 16 + q) * 3 + i] - before[(v * 16 + q) * 3 + i],
                    (i == 0 ? c.x - old.x : i == 1 ? c.y - old.y : c.z - old.z), 1e-4);
  }
}

TEST_F(VesselFit, MarMapMarksTheCellsUnderTheSections) {
  auto pts = off_surface_sections();
  add_section(pts, below(90.0, 5, 12));  // near the apex: ring 0
  add_section(pts, at_angle(90.0, 12, 5));  // exactly on th(6, 10): pair (10, 11)
  std::vector<int16_t> map(64 * 64, -1);
  std::vector<uint8_t> flags(3 * 6 * 16, 0);
  flags[3 * 16 * 0] = 1;  // only each section's first point's first flag counts
  flags[3 * 16 * 1 + 1] = 1;
  flags[3 * 16 * 4] = 7;
  ASSERT_EQ(mark(pts, 96, map, flags), 96);

  std::vector<int16_t> want(64 * 64, -1);
  for (int k = 0; k < 40; ++k) want[k] = 20;  // apex section marks all of row 0
  want[9 * 64 + 5] = 20;
  want[7 * 64 + 23] = 10;  // 200 degrees: pair (22, 23)
  want[2 * 64 + 12] = 10;  // 100 degrees: pair (11, 12)
  want[8 * 64 + 11] = 10;
  for (int w = 0; w < 64 * 64; ++w) ASSERT_EQ(map[w], want[w]) << "row " << w / 64 << " column " << w % 64;
  // The map routine moves the sections like compute_new_center.
  EXPECT_NEAR(std::hypot(centroid(pts, 0).x, centroid(pts, 0).y), 11, 1e-3);
}

TEST_F(VesselFit, CostSumsTheDistancesToTheSurface) {
  auto pts = off_surface_sections();
  const auto before = pts;
  int32_t r = -1;
  // 5 + 4 + 5 + 4 units off the surface (the last against the last ring's radius).
  EXPECT_NEAR(cost(pts, 64, &r), 18, 1e-3);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(pts, before);
  ASSERT_EQ(move(pts, 64), 64);
  // Moved sections lie one unit off, except the one beyond the last ring.
  EXPECT_NEAR(cost(pts, 64), 3, 1e-3);
}

TEST_F(VesselFit, PartialLastGroupIsLeftAlone) {
  auto pts = off_surface_sections();
  pts.resize((32 + 5) * 3);  // two sections and five stray points, exactly
  const auto before = pts;
  EXPECT_EQ(move(pts, 37), 32);
  for (size_t i = 32 * 3; i < pts.size(); ++i) EXPECT_EQ(pts[i], before[i]);
  EXPECT_NE(pts[0], before[0]);
  std::vector<int16_t> map(64 * 64, -1);
  std::vector<uint8_t> flags(3 * 37, 1);
  auto again = before;
  EXPECT_EQ(mark(again, 37, map, flags), 32);
  EXPECT_NEAR(cost(pts, 37), 2, 1e-3);
}

TEST_F(VesselFit, BadCallsAreRefusedWithoutWriting) {
  auto pts = off_surface_sections();
  const auto before = pts;
  std::vector<int16_t> map(64 * 64, -1);
  std::vector<uint8_t> flags(3 * 64, 1);
  EXPECT_EQ(move(pts, -16), -1);
  m = 4;  // no ring 6
  EXPECT_EQ(move(pts, 64), -1);
  EXPECT_EQ(mark(pts, 64, map, flags), -1);
  int32_t r = 0;
  EXPECT_EQ(cost(pts, 64, &r), -1.0f);
  EXPECT_EQ(r, -1);
  m = kM;
  EXPECT_EQ(pts, before);
  for (auto w : map) ASSERT_EQ(w, -1);

  // Fewer arguments than each routine reads.
  const auto tables = hh;
  int16_t count = 64;
  callext::Args eight;
  eight.ref(m).array(pts).ref(count).array(hh).array(rr).array(th).array(centre).array(axis);
  EXPECT_EQ(eight.call(new_center), -1);
  EXPECT_EQ(eight.call(find), -1);
  callext::Args ten;
  ten.ref(m).array(pts).ref(count).array(hh).array(rr).array(th).array(map).array(flags).array(centre).array(axis);
  EXPECT_EQ(ten.call(mar_map), -1);
  callext::Args nine;
  nine.ref(m).array(pts).ref(count).array(hh).array(rr).array(th).array(centre).array(axis).array(ref);
  EXPECT_EQ(nine.call(cost_of), -1);
  callext::Args no_tables;
  no_tables.ref(m).array(pts).ref(count).null().array(rr).array(th).array(centre).array(axis).array(ref);
  EXPECT_EQ(no_tables.call(new_center), -1);
  EXPECT_EQ(pts, before);
  EXPECT_EQ(hh, tables);
  for (auto w : map) ASSERT_EQ(w, -1);
}

}  // namespace
