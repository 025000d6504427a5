// Wall mid-points, principal axis, chain fit, re-formation, the driver's
// angles and its digital line.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "axis_fit.h"
#include "find_lv_axis.h"
#include "module_state.h"
#include "numerics.h"

using namespace lvaxis;

namespace {

// Owns a zero-based fmatrix of n rows by w columns and frees it on leaving scope, also when an
// ASSERT returns early, so block counts stay exact. The tests rely on the rows starting as zeros.
struct Rows {
  int n, w;
  float **m;
  Rows(int rows, int width) : n(rows), w(width), m(fmatrix(0, rows - 1, 0, width - 1)) {}
  ~Rows() { free_fmatrix(m, 0, n - 1, 0, w - 1); }
};

// Appends three vertices; count is in vertices, and make_facets takes a triangle from every three.
// The order given matters: the normal is (b - a) x (c - a), so exchanging b and c turns the facet
// round.
void add_triangle(SurfaceStore &s, vec3 a, vec3 b, vec3 c) {
  for (const vec3 &v : {a, b, c}) {
    if (s.count + 1 > s.capacity) {
      s.capacity += 1000;
      s.x.resize(s.capacity), s.y.resize(s.capacity), s.z.resize(s.capacity);
    }
    s.x[s.count] = v.x, s.y[s.count] = v.y, s.z[s.count] = v.z;
    ++s.count;
  }
}

// A closed-sided cylinder of radius r about the z axis, normals outward.
void cylinder(SurfaceStore &s, float r, float z0, float z1, int around, int along) {
  for (int i = 0; i < around; ++i)
    for (int k = 0; k < along; ++k) {
      const float a0 = 2 * M_PI * i / around, a1 = 2 * M_PI * (i + 1) / around;
      const float za = z0 + (z1 - z0) * k / along, zb = z0 + (z1 - z0) * (k + 1) / along;
      const vec3 p00{r * std::cos(a0), r * std::sin(a0), za}, p10{r * std::cos(a1), r * std::sin(a1), za};
      const vec3 p01{r * std::cos(a0), r * std::sin(a0), zb}, p11{r * std::cos(a1), r * std::sin(a1), zb};
      // Both triangles run round the cylinder before going up it. At angle 0 that is y cross z,
      // giving +x, which is outward; any other order here would flip the normals the callers count
      // on.
      add_triangle(s, p00, p10, p11);
      add_triangle(s, p00, p11, p01);
    }
}

}  // namespace

// An axis has no head or tail, so a direction and its negation must give identical angles. In the
// table the second angle has the sign of z once the direction is turned to make y positive: {1,
// -1, -1} turns into {-1, 1, 1} and gives +35.26, while {1, 1, -1} stays as it is and gives
// -35.26.
TEST(AxisAngles, SignRulesAndDegenerateDirections) {
  struct Case {
    vec3 d;
    float a1, a2;
  } cases[] = {{{1, 1, 0}, 45, 0},          {{0, 1, 0}, 90, 0},           {{1, -1, -1}, -45, 35.26f},
               {{1, 1, -1}, 45, -35.26f},   {{-1, -1, 1}, 45, -35.26f},   {{-1, 1, 1}, -45, 35.26f},
               {{0.5f, 0.2f, 0.3f}, 21.80f, 29.12f}, {{0, 0, 1}, 0, 90},  {{0, 0, -1}, 0, 90}};
  for (const auto &c : cases) {
    float a1, a2;
    axis_angles(c.d, &a1, &a2);
    EXPECT_NEAR(a1, c.a1, 0.01) << c.d.x << "," << c.d.y << "," << c.d.z;
    EXPECT_NEAR(a2, c.a2, 0.01) << c.d.x << "," << c.d.y << "," << c.d.z;
    float b1, b2;
    axis_angles(vec_negate(c.d), &b1, &b2);
    // Compared exactly, not within a tolerance: the negated direction has to end in the same
    // floats.
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
  }
}

TEST(LinePoints, BresenhamBothEndsIncluded) {
  struct Case {
    int x0, y0, x1, y1;
    std::vector<int> xy;
  } cases[] = {{0, 0, 4, 2, {0, 0, 1, 1, 2, 1, 3, 2, 4, 2}},  // the error term starts at 0: step up first
               {0, 0, 1, 4, {0, 0, 0, 1, 1, 2, 1, 3, 1, 4}},
               {3, 3, 0, 1, {3, 3, 2, 2, 1, 2, 0, 1}},
               {2, 5, 2, 5, {2, 5}},
               {0, 0, -3, 3, {0, 0, -1, 1, -2, 2, -3, 3}}};
  for (const auto &c : cases) {
    // Room for 16 x,y pairs, where the longest case needs 5. The expected count is the larger of
    // the two coordinate distances plus one: 0,0 to 4,2 gives 5 points, and a line from a point to
    // itself gives 1.
    std::vector<int32_t> pts(2 * 16, -99);
    const int n = line_points(c.x0, c.y0, c.x1, c.y1, pts.data());
    ASSERT_EQ(n, int(c.xy.size() / 2));
    EXPECT_EQ(n, line_point_count(c.x0, c.y0, c.x1, c.y1));
    EXPECT_EQ(std::vector<int>(pts.begin(), pts.begin() + 2 * n), c.xy) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
  }
}

TEST(Anorm5, FacingSquaresMeetHalfWay) {
  // Two squares 6 apart, normals pointing at each other; a third square far
  // off facing away.  Too few points for the chain: result 1.
  reset_surface_store();
  SurfaceStore &s = surface_store();
  add_triangle(s, {0, 0, 0}, {1, 1, 0}, {1, 0, 0});  // normal -z... then flip below
  // Discards the triangle just added; the next vertices overwrite it from index 0.
  s.count = 0;
  // Lower square at z = 0 with normal +z, upper at z = 6 with normal -z.
  add_triangle(s, {0, 0, 0}, {1, 0, 0}, {1, 1, 0});
  add_triangle(s, {0, 0, 0}, {1, 1, 0}, {0, 1, 0});
  add_triangle(s, {0, 0, 6}, {1, 1, 6}, {1, 0, 6});
  add_triangle(s, {0, 0, 6}, {0, 1, 6}, {1, 1, 6});
  add_triangle(s, {5, 5, 5}, {5, 5, 5}, {5, 5, 5});  // degenerate: neither source nor target
  // One row per facet is enough, since anorm5 writes at most one wall point for each facet it
  // shoots from.
  Rows walls(5, kWallFields);
  int nodes = 500, n = -1;
  testing::internal::CaptureStdout();
  // Four hits are below the 30 that anorm5 demands, so it returns 1 before the chain fit, but the
  // wall rows are already filled and can be checked.
  EXPECT_EQ(anorm5(s, walls.m, &nodes, &n), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "anorm5 : 0 th Normal Analyzed ...\nTotal number of intersections = 4\n"
                 "\nWARNING: Poor Quality Data or Improper Segmentation\n\nanorm5 : ERROR - Zero Intersections !\n");
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(walls.m[i][kWallZ], 3.0f, 1e-5);
    EXPECT_NEAR(walls.m[i][kWallGap], 6.0f, 1e-5);
    EXPECT_EQ(walls.m[i][kWallFrom], float(i));
    // Facets 0 and 1 make the lower square, 2 and 3 the upper. Halving the index of the facet met
    // therefore gives 1 for rays from below and 0 for rays from above.
    EXPECT_EQ(int(walls.m[i][kWallMet]) / 2, i < 2 ? 1 : 0);
  }
  // The degenerate facet has magnitude 0 and produces no hit, so the fifth row keeps its initial
  // zeros.
  EXPECT_EQ(walls.m[4][kWallGap], 0.0f);
  reset_surface_store();
}

TEST(PrincipalAxis, PointsAlongALine) {
  Rows walls(60, kWallFields);
  const vec3 dir = vec_unit({2, -1, 0.5f});
  for (int i = 0; i < 60; ++i) {
    const float t = float(i - 30) * 0.5f, wobble = (i % 3 - 1) * 0.05f;
    walls.m[i][0] = 4 + t * dir.x + wobble, walls.m[i][1] = -2 + t * dir.y, walls.m[i][2] = 1 + t * dir.z - wobble;
    // With 40 of 60 points in state 0, at least half are valid and only those enter the fit. Their
    // mean index is 19.5, which puts the centroid at t = (19.5 - 30) * 0.5 = -5.25.
    walls.m[i][kWallState] = i < 40 ? 0.0f : 1.0f;
  }
  vec3 c, d;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(principal_axis(walls.m, 60, &c, &d));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "valid=40\tLowden=0\tTotal=60\n");
  // An eigenvector may come out pointing either way, so only the size of the dot product is
  // tested.
  EXPECT_NEAR(std::fabs(vec_dot(d, dir)), 1.0f, 1e-4);
  EXPECT_NEAR(vec_length(d), 1.0f, 1e-5);
  // Centroid of the state-0 points (i < 40).
  EXPECT_NEAR(c.x, 4 + (-10.25f + 0 * 0) * 0 + float(19.5 - 30) * 0.5f * dir.x, 0.05);

  // Fewer than half in state 0: the state-1 points are used.
  for (int i = 0; i < 60; ++i) walls.m[i][kWallState] = i < 10 ? 0.0f : i < 15 ? -1.0f : 1.0f;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(principal_axis(walls.m, 60, &c, &d));
  // Ten valid points are fewer than 60 / 2, so the fit changes to state 1 and divides by 60 - 10 -
  // 5 = 45. Those are indices 15 to 59, with mean 37, hence the centroid expected below at t =
  // 3.5.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "valid=10\tLowden=5\tTotal=60\nNUM_VALID = 10\nnumpts = 60\n");
  EXPECT_NEAR(std::fabs(vec_dot(d, dir)), 1.0f, 1e-4);
  EXPECT_NEAR(c.x, 4 + float(37 - 30) * 0.5f * dir.x, 0.05);

  // With every point in state -1 the divisor is 60 - 0 - 60 = 0, and the function must refuse
  // instead of dividing.
  for (int i = 0; i < 60; ++i) walls.m[i][kWallState] = -1.0f;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(principal_axis(walls.m, 60, &c, &d));
  testing::internal::GetCapturedStdout();
  // Only the blocks of walls remain, one for the row table and one for each of 60 rows, so the two
  // successful fits gave back their work arrays.
  EXPECT_EQ(live_blocks(), 1u + 60u);
}

TEST(Reform, NodesMoveOntoTheCylinderAxis) {
  reset_surface_store();
  SurfaceStore &s = surface_store();
  cylinder(s, 5, -20, 20, 48, 20);
  const Facets facets = make_facets(s);
  Rows nodes(5, 3);
  // The nodes start 1.5 and 0.5 off the axis, far outside the 0.1 tolerance, so the test fails if
  // reform leaves them where they are. Their heights, -8 to 8, stay well inside the cylinder's
  // ends at -20 and 20 and should hardly change.
  for (int i = 0; i < 5; ++i) nodes.m[i][0] = 1.5f, nodes.m[i][1] = 0.5f, nodes.m[i][2] = -8 + 4.0f * i;
  const int count = 5;
  testing::internal::CaptureStdout();
  ASSERT_EQ(reform(nodes.m, &count, facets), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("before cb test\ncb,ce=8,8 \nbefore ce test \nbeofre bgit stuf \n"), std::string::npos);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(nodes.m[i][0], 0.0f, 0.1) << i;
    EXPECT_NEAR(nodes.m[i][1], 0.0f, 0.1) << i;
    EXPECT_NEAR(nodes.m[i][2], -8 + 4.0f * i, 0.1) << i;
  }
  // Two nodes are too few: reform answers -1, a negative result that anorm5 passes on to its
  // caller.
  const int two = 2;
  EXPECT_EQ(reform(nodes.m, &two, facets), -1);
  reset_surface_store();
}

TEST(Newfit, ChainAlongAPointCloudAndItsCapacity) {
  // Points spread along the x axis, no surface in the way.
  const int n = 200;
  Rows walls(n, kWallFields);
  for (int i = 0; i < n; ++i) {
    walls.m[i][0] = -20 + 40.0f * i / (n - 1);
    walls.m[i][1] = (i % 5 - 2) * 0.2f;
    walls.m[i][2] = (i % 3 - 1) * 0.2f;
    walls.m[i][kWallGap] = 2.0f + (i % 4) * 0.5f;
  }
  const Facets none;
  verbose = 1;
  Rows bfit(100, 3);
  // Goes in as the number of rows bfit has and comes back as the number of nodes in the chain.
  int count = 100;
  testing::internal::CaptureStdout();
  const int r = NEWFIT(walls.m, n, none, bfit.m, &count);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 0) << out;
  ASSERT_GE(count, 3);
  // Top end first, then in order to the bottom end: x runs one way.
  const float sign = bfit.m[count - 1][0] > bfit.m[0][0] ? 1.0f : -1.0f;
  for (int i = 1; i < count; ++i) EXPECT_GT(sign * (bfit.m[i][0] - bfit.m[i - 1][0]), 0.0f) << i;
  EXPECT_GT(std::fabs(bfit.m[count - 1][0] - bfit.m[0][0]), 30.0f);
  EXPECT_NE(out.find("Seed point = "), std::string::npos);
  EXPECT_NE(out.find("before building, lptr,node,norm,prev,next="), std::string::npos);

  // The same chain in an array one node too small ends in the capacity error.
  const int needed = count;
  // A capacity equal to the chain length still fails; NEWFIT needs one row beyond the nodes it
  // returns. For a chain of 12 nodes, 12 rows throw with "On 12, allowed 12", and 13 rows succeed
  // and return 12.
  int small = needed;
  Rows bfit2(needed, 3);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_THROW(NEWFIT(walls.m, n, none, bfit2.m, &small), NumericalError);
  const std::string out2 = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  EXPECT_NE(out2.find("newfit : Not enough memory allocated for bfit[][].\nOn " + std::to_string(needed) +
                      ", allowed " + std::to_string(needed) + "\n"),
            std::string::npos);
  // One more row is enough.
  Rows bfit3(needed + 1, 3);
  int enough = needed + 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(NEWFIT(walls.m, n, none, bfit3.m, &enough), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(enough, needed);
}

namespace {

// The wall mid-points as the plain walk over every pair of facets finds
// them: for each facet the nearest facing facet its ray meets, the first in
// index order among equally near ones.
std::vector<std::array<float, 6>> walls_of_all_pairs(const SurfaceStore &store) {
  // Tests every ordered pair with no grid or early rejection, to serve as the reference for
  // anorm5. The results are compared bit for bit, so the arithmetic that yields the stored values
  // must stay in the same order as there.
  const Facets f = make_facets(store);
  const int T = f.size();
  std::vector<vec3> centre(T);
  for (int t = 0; t < T; ++t) {
    const vec3 s = vec_add(vec_add(f.a[t], f.b[t]), f.c[t]);
    centre[t] = {s.x / 3.0f, s.y / 3.0f, s.z / 3.0f};
  }
  std::vector<std::array<float, 6>> walls;
  for (int a = 0; a < T; ++a) {
    if (!(f.m[a] > 0.0f)) continue;
    float best = 10000.0f;
    int met = -1;
    for (int b = 0; b < T; ++b) {
      if (b == a || !(f.m[b] > 0.0f)) continue;
      // d runs from facet b back to facet a, so the signs below look reversed: a dot product of at
      // most -0.5 with a's normal means b lies ahead, within 60 degrees of that normal, and at
      // least 0.5 with b's normal means b faces back.
      const vec3 d = vec_sub(centre[a], centre[b]);
      const float len = vec_length(d);
      const vec3 u{d.x / len, d.y / len, d.z / len};
      if (!(vec_dot(u, f.n[a]) <= -0.5f && vec_dot(u, f.n[b]) >= 0.5f)) continue;
      // Distance along a's normal to the plane of b. For squares at z = 0 and z = 6 facing each
      // other it is (6 * -1) / (1 * -1) = 6.
      const float t = vec_dot(vec_sub(f.a[b], centre[a]), f.n[b]) / vec_dot(f.n[a], f.n[b]);
      if (!(t > 0.0f)) continue;
      const vec3 p = vec_add(centre[a], vec_scale(f.n[a], t));
      // Strictly nearer, so the lowest index wins a tie because b rises; anorm5 compares indices
      // explicitly to reach the same choice.
      if (point_in_triangle(p, f.a[b], f.b[b], f.c[b], 3, f.n[b]) && t < best) best = t, met = b;
    }
    if (met < 0) continue;
    const vec3 p = vec_add(centre[a], vec_scale(f.n[a], best / 2.0f));
    walls.push_back({p.x, p.y, p.z, float(a), best, float(met)});
  }
  return walls;
}

// A hollow ellipsoidal shell with a lumpy wall, as a float volume.
std::vector<float> shell(int n, unsigned seed) {
  std::vector<float> v(size_t(n) * n * n);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> noise(0.0f, 8.0f);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // The semi-axes are 0.22, 0.30 and 0.36 of n and the centre is slightly off the middle, so
        // the three directions differ.
        const double dx = (x - n * 0.5) / (n * 0.22), dy = (y - n * 0.47) / (n * 0.3), dz = (z - n * 0.52) / (n * 0.36);
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The value peaks at about 200 on the ellipsoid r = 1 and falls to 100 near r = 0.87 and r
        // = 1.13, so a threshold there cuts both an inner and an outer surface. The seeded noise
        // roughens them in a repeatable way.
        v[x + size_t(n) * (y + size_t(n) * z)] = float(200 * std::exp(-40 * (r - 1) * (r - 1))) + noise(rng);
      }
  return v;
}

}  // namespace

TEST(Anorm5, WallMidPointsAreThoseOfThePlainWalkOverAllPairs) {
  struct Surface {
    const char *name;
    std::function<void(SurfaceStore &)> make;
  } surfaces[] = {
      // Regular facets: many rays meet two facets equally near.
      {"cylinder", [](SurfaceStore &s) {
         cylinder(s, 6.0f, -10.0f, 10.0f, 24, 10);
         for (int v = 0; v < s.count; v += 3) {  // normals inward, across the cavity
           // Exchanging the second and third vertices negates the cross product. With the outward
           // normals that cylinder makes, rays would leave the surface and meet nothing.
           std::swap(s.x[v + 1], s.x[v + 2]), std::swap(s.y[v + 1], s.y[v + 2]), std::swap(s.z[v + 1], s.z[v + 2]);
         }
       }},
      {"shell 20", [](SurfaceStore &) { ASSERT_EQ(iso_surface(shell(20, 3), 20, 20, 20, 100.0), 0); }},
      {"shell 24", [](SurfaceStore &) { ASSERT_EQ(iso_surface(shell(24, 5), 24, 24, 24, 60.0), 0); }},
  };
  for (const Surface &surface : surfaces) {
    // The store is shared by the whole module, so facets of the previous surface must go before
    // the next is built; iso_surface fills it without being handed it.
    reset_surface_store();
    surface.make(surface_store());
    const SurfaceStore &s = surface_store();
    const std::vector<std::array<float, 6>> expected = walls_of_all_pairs(s);
    // Keeps the comparison from passing on next to nothing.
    ASSERT_GT(expected.size(), 100u) << surface.name;
    Rows walls(s.count / 3, kWallFields);
    int nodes = 500, n = 0;
    testing::internal::CaptureStdout();
    // The return value is left unchecked: wall rows are complete before the chain fit begins, and
    // only they matter here.
    anorm5(s, walls.m, &nodes, &n);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Total number of intersections = " + std::to_string(expected.size()) + "\n"),
              std::string::npos)
        << surface.name;
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(std::memcmp(walls.m[i], expected[i].data(), sizeof(float) * 6), 0) << surface.name << " row " << i;
    // The row after the last expected one must still be zero, which shows that no extra hit was
    // written.
    if (expected.size() < size_t(s.count / 3)) {
      EXPECT_EQ(walls.m[expected.size()][kWallGap], 0.0f);
    }
  }
  reset_surface_store();
}

TEST(Newfit, CloseCountsAreThoseOfAllPairs) {
  // Clustered points (where the counting takes whole cells), a spread, and
  // points exactly 2 apart on a grid.
  std::mt19937 rng(9);
  std::normal_distribution<float> tight(0.0f, 0.8f), wide(0.0f, 6.0f);
  std::vector<vec3> points;
  for (int i = 0; i < 1500; ++i) points.push_back({tight(rng), tight(rng) + 3.0f, tight(rng)});
  for (int i = 0; i < 800; ++i) points.push_back({wide(rng), wide(rng), wide(rng)});
  // Neighbours on this grid are exactly 2 apart, and the limit is strict, so they must not count
  // each other.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) points.push_back({20.0f + 2.0f * i, 2.0f * j, 1.0f});
  points.push_back(points[5]);  // a point twice
  const std::vector<int> got = close_counts(points);
  ASSERT_EQ(got.size(), points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    int close = 0;
    for (size_t j = 0; j < points.size(); ++j) {
      // Only the point's own index is skipped, so the duplicated point counts its twin at distance
      // 0.
      if (j == i) continue;
      const vec3 d = vec_sub(points[j], points[i]);
      const float d2 = vec_dot(d, d);
      // The largest float below 4 is 4 - 2^-22. Its root lies just under the midpoint of 2 - 2^-23
      // and 2, so it rounds down and still counts as close.
      if (d2 < 4.001f && std::sqrt(d2) < 2.0f) ++close;
    }
    ASSERT_EQ(got[i], close) << "point " << i;
  }
  EXPECT_TRUE(close_counts({}).empty());
  // The counting takes "d2 < 4.001 and sqrt(d2) < 2" as "d2 < 4": so it is
  // for every float around 4.
  for (float d2 = 3.99f; d2 < 4.01f; d2 = std::nextafter(d2, 5.0f))
    ASSERT_EQ(d2 < 4.001f && std::sqrt(d2) < 2.0f, d2 < 4.0f) << d2;
}
