// Marching cubes into the triangle store: geometry of the surface, closed
// surfaces, the float volume, and the failure messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <tuple>

#include "iso_surface.h"
#include "numerics.h"

using namespace lvaxis;

namespace {

struct Volume {
  int C, R, S;
  std::vector<float> v;
  Volume(int c, int r, int s) : C(c), R(r), S(s), v(static_cast<size_t>(c) * r * s, 0.0f) {}
  float &at(int x, int y, int z) { return v[x + C * (y + static_cast<size_t>(R) * z)]; }
  // Trilinear value at a surface point (surface coordinates are centred).
  double sample(vec3 p) const {
    const double X = p.x + C / 2.0, Y = p.y + R / 2.0, Z = p.z + S / 2.0;
    const int i = std::min(int(X), C - 2), j = std::min(int(Y), R - 2), k = std::min(int(Z), S - 2);
    const double fx = X - i, fy = Y - j, fz = Z - k;
    auto g = [&](int a, int b, int c) { return double(v[a + C * (b + static_cast<size_t>(R) * c)]); };
    double r = 0;
    for (int dz = 0; dz < 2; ++dz)
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          r += g(i + dx, j + dy, k + dz) * (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy) * (dz ? fz : 1 - fz);
    return r;
  }
};

vec3 tri_normal(const SurfaceStore &s, int t) {
  return vec_cross(vec_sub(s.vertex(3 * t + 1), s.vertex(3 * t)), vec_sub(s.vertex(3 * t + 2), s.vertex(3 * t)));
}

class IsoSurface : public testing::Test {
 protected:
  void SetUp() override { reset_surface_store(); }
  void TearDown() override {
    set_block_limit(std::numeric_limits<std::size_t>::max());
    reset_surface_store();
  }
  int run(const Volume &vol, double threshold) {
    surface_store().count = 0;
    return iso_surface(vol.v, vol.C, vol.R, vol.S, threshold);
  }
};

// A ball given by its distance field: value = radius - distance from centre.
Volume ball(int n, double radius, double cx, double cy, double cz) {
  Volume vol(n, n, n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) vol.at(x, y, z) = float(radius - std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz)));
  return vol;
}

}  // namespace

TEST_F(IsoSurface, SphereHasItsAreaAndOutwardNormals) {
  const int n = 40;
  const double r = 12.37, c = 19.61;  // no grid value exactly on the level
  Volume vol = ball(n, r, c, c - 0.3, c + 0.2);
  ASSERT_EQ(run(vol, 0.0), 0);
  const SurfaceStore &s = surface_store();
  ASSERT_GT(s.count, 3000);
  ASSERT_EQ(s.count % 3, 0);
  double area = 0;
  const vec3 centre{float(c - n / 2.0), float(c - 0.3 - n / 2.0), float(c + 0.2 - n / 2.0)};
  for (int t = 0; t < s.count / 3; ++t) {
    const vec3 nrm = tri_normal(s, t);
    area += 0.5 * vec_length(nrm);
    // Toward lower values: out of the ball.
    const vec3 mid = vec_scale(vec_add(vec_add(s.vertex(3 * t), s.vertex(3 * t + 1)), s.vertex(3 * t + 2)), 1.0 / 3);
    EXPECT_GT(vec_dot(nrm, vec_sub(mid, centre)), 0.0f) << "triangle " << t;
  }
  EXPECT_NEAR(area, 4 * M_PI * r * r, 0.02 * 4 * M_PI * r * r);
  // Every vertex lies on the level, up to the error of linear interpolation
  // of the distance field along one voxel edge.
  for (int v = 0; v < s.count; ++v) {
    const vec3 p = s.vertex(v);
    EXPECT_NEAR(std::sqrt(std::pow(p.x - centre.x, 2) + std::pow(p.y - centre.y, 2) + std::pow(p.z - centre.z, 2)), r, 0.05);
    EXPECT_NEAR(vol.sample(p), 0.0, 0.05);
  }
}

TEST_F(IsoSurface, SurfaceOfNoiseIsClosedAndConsistentlyOriented) {
  // Random values exercise every case; inside a border of low values the
  // surface must be closed: every directed edge is matched by its reverse.
  const int n = 14;
  Volume vol(n, n, n);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int z = 1; z < n - 1; ++z)
    for (int y = 1; y < n - 1; ++y)
      for (int x = 1; x < n - 1; ++x) vol.at(x, y, z) = u(rng);
  ASSERT_EQ(run(vol, 0.5), 0);
  const SurfaceStore &s = surface_store();
  std::map<std::tuple<float, float, float, float, float, float>, int> edges;
  for (int t = 0; t < s.count / 3; ++t)
    for (int m = 0; m < 3; ++m) {
      const vec3 a = s.vertex(3 * t + m), b = s.vertex(3 * t + (m + 1) % 3);
      ++edges[{a.x, a.y, a.z, b.x, b.y, b.z}];
    }
  for (const auto &[e, count] : edges) {
    const auto &[ax, ay, az, bx, by, bz] = e;
    auto back = edges.find({bx, by, bz, ax, ay, az});
    ASSERT_NE(back, edges.end());
    EXPECT_EQ(back->second, count);
  }
}

TEST_F(IsoSurface, SingleVoxelGivesEightCapsPointingAway) {
  Volume vol(5, 5, 5);
  vol.at(2, 2, 2) = 10;
  ASSERT_EQ(run(vol, 10.0), 0);  // at the threshold counts as inside
  EXPECT_EQ(surface_store().count, 24);
  ASSERT_EQ(run(vol, 4.0), 0);
  const SurfaceStore &s = surface_store();
  ASSERT_EQ(s.count, 24);
  for (int t = 0; t < 8; ++t) {
    const vec3 mid = vec_add(vec_add(s.vertex(3 * t), s.vertex(3 * t + 1)), s.vertex(3 * t + 2));
    // The voxel sits at surface coordinates (2 - 2.5) on each axis.
    EXPECT_GT(vec_dot(tri_normal(s, t), vec_sub(vec_scale(mid, 1.0 / 3), {-0.5f, -0.5f, -0.5f})), 0.0f);
  }
  EXPECT_EQ(run(vol, 10.5), -1);
}

TEST_F(IsoSurface, LastColumnRowAndSliceAreOnlyFarCorners) {
  Volume vol(4, 4, 4);
  vol.at(3, 3, 3) = 1;
  ASSERT_EQ(run(vol, 0.5), 0);
  EXPECT_EQ(surface_store().count, 3);  // one cube, one cap
}

TEST_F(IsoSurface, ThresholdAboveEverythingFails) {
  Volume vol = ball(8, 2, 4, 4, 4);
  testing::internal::CaptureStdout();
  EXPECT_EQ(run(vol, 5.0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ERROR : Number of Polygons = ZERO.\nERROR : Threshold probably too high.\n");
  EXPECT_EQ(surface_store().count, 0);
}

TEST_F(IsoSurface, StoreGrowsInStepsAndKeepsCapacity) {
  Volume vol = ball(40, 15, 20, 20, 20);
  ASSERT_EQ(run(vol, 0.0), 0);
  const SurfaceStore &s = surface_store();
  EXPECT_GT(s.count, 20000);
  EXPECT_EQ(s.capacity % 20000, 0);
  EXPECT_LT(s.count, s.capacity);
  EXPECT_EQ(s.x.size(), size_t(s.capacity));
  const int capacity = s.capacity;
  ASSERT_EQ(run(ball(40, 3, 20, 20, 20), 0.0), 0);
  EXPECT_EQ(s.capacity, capacity);
}

TEST_F(IsoSurface, FailedGrowthSkipsCubesAndKeepsTheStore) {
  // Room for 20000 vertices only: the cubes that do not fit are left out with
  // the three messages, and what was stored stays intact.
  set_block_limit(20000 * sizeof(float));
  Volume vol = ball(40, 15, 20, 20, 20);
  testing::internal::CaptureStderr();
  ASSERT_EQ(run(vol, 0.0), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string first =
      "lvaxis: error, not enough memory to store x vertices\nlvaxis: error from vert_alloc\n"
      "lvaxis: error from add_polygon\n";
  EXPECT_EQ(err.substr(0, first.size()), first);
  const SurfaceStore &s = surface_store();
  EXPECT_EQ(s.capacity, 20000);
  EXPECT_LT(s.count, 20000);
  for (int v = 0; v < s.count; ++v) EXPECT_NEAR(std::hypot(s.x[v] - 0, s.y[v] - 0, s.z[v] - 0), 15.0, 0.1);
}

TEST_F(IsoSurface, FloatVolumeRunsRowsUpwards) {
  const int C = 3, R = 4, S = 2;
  uint8_t **planes[S];
  for (int z = 0; z < S; ++z) {
    planes[z] = bmatrix(0, R - 1, 0, C - 1);
    for (int r = 0; r < R; ++r)
      for (int c = 0; c < C; ++c) planes[z][r][c] = uint8_t(100 * z + 10 * r + c);
  }
  std::vector<float> vol;
  ASSERT_EQ(get_data(vol, C, R, S, planes), 0);
  ASSERT_EQ(vol.size(), size_t(C * R * S));
  EXPECT_EQ(vol[0 + C * 0 + C * R * 0], 30.0f);  // mask row 3 is y = 0
  EXPECT_EQ(vol[2 + C * 3 + C * R * 1], 102.0f);  // mask row 0 is y = R - 1
  float mx = 0, mn = 0;
  data_min_max(vol, C, R, S, &mx, &mn);
  EXPECT_EQ(mx, 132.0f);
  EXPECT_EQ(mn, 0.0f);
  set_block_limit(8);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_data(vol, C, R, S, planes), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "lvaxis: error, not enough memory for the data set\n");
  set_block_limit(std::numeric_limits<std::size_t>::max());
  for (int z = 0; z < S; ++z) free_bmatrix(planes[z], 0, R - 1, 0, C - 1);
}

namespace {

// The surface as a plain walk over every cube makes it, through the
// module's own per-cube steps: the store's bytes and its triangle order are
// what the fast walk must give.
std::vector<float> cube_by_cube(const Volume &vol, double threshold, int *ntri) {
  reset_surface_store();
  const float offset[3] = {-vol.C / 2.0f, -vol.R / 2.0f, -vol.S / 2.0f};
  *ntri = 0;
  float corner[8];
  vec3 points[13];
  for (int k = 0; k <= vol.S - 2; ++k)
    for (int j = 0; j <= vol.R - 2; ++j)
      for (int i = 0; i <= vol.C - 2; ++i) {
        int index;
        cube_index(vol.v.data(), i, j, k, vol.C, vol.R, threshold, &index, corner);
        if (index == 0) continue;
        edge_points(index, i, j, k, offset, threshold, corner, points);
        add_cube_polygons(index, ntri, points);
      }
  const SurfaceStore &s = surface_store();
  std::vector<float> out;
  for (int v = 0; v < s.count; ++v) out.insert(out.end(), {s.x[v], s.y[v], s.z[v]});
  return out;
}

std::vector<float> stored(const SurfaceStore &s) {
  std::vector<float> out;
  for (int v = 0; v < s.count; ++v) out.insert(out.end(), {s.x[v], s.y[v], s.z[v]});
  return out;
}

Volume blobs(int C, int R, int S) {
  Volume vol(C, R, S);
  const double b[3][4] = {{0.3, 0.4, 0.5, 0.16}, {0.65, 0.55, 0.5, 0.2}, {0.5, 0.7, 0.3, 0.12}};
  for (int z = 0; z < S; ++z)
    for (int y = 0; y < R; ++y)
      for (int x = 0; x < C; ++x) {
        double s = 0;
        for (const auto &e : b) {
          const double dx = x - e[0] * C, dy = y - e[1] * R, dz = z - e[2] * S, r = e[3] * C;
          s += std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * r * r));
        }
        vol.at(x, y, z) = float(s);
      }
  return vol;
}

}  // namespace

TEST_F(IsoSurface, SameTrianglesInTheSameOrderAsACubeByCubeWalk) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Volume noise(13, 9, 7);
  for (float &v : noise.v) v = u(rng);
  // Whole numbers: many values exactly at the threshold.
  Volume steps(17, 17, 11);
  for (float &v : steps.v) v = float(int(u(rng) * 4));
  // Values a double threshold splits between two floats, infinities and NaN.
  Volume odd(9, 8, 6);
  const float specials[] = {0.1f, std::nextafter(0.1f, 1.0f), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1e30f};
  for (size_t p = 0; p < odd.v.size(); ++p) odd.v[p] = specials[rng() % 6];
  // Rows that change only at their ends, and slices of one class.
  Volume edges(12, 6, 5);
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 6; ++y) edges.at(0, y, z) = edges.at(11, y, z) = float(z == 2);
  const struct Case {
    const char *name;
    const Volume *vol;
    double threshold;
  } cases[] = {
      {"noise", &noise, 0.5},        {"steps at 2", &steps, 2.0},  {"steps at 0", &steps, 0.0},
      {"steps at 3.5", &steps, 3.5}, {"odd 0.1", &odd, 0.1},        {"odd between", &odd, double(0.1f) + 1e-12},
      {"odd 1e300", &odd, 1e300},    {"odd -inf", &odd, -INFINITY}, {"ends", &edges, 0.5},
  };
  for (const Case &c : cases) {
    int expected_count = 0;
    const std::vector<float> expected = cube_by_cube(*c.vol, c.threshold, &expected_count);
    testing::internal::CaptureStdout();
    const int r = run(*c.vol, c.threshold);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, expected_count > 0 ? 0 : -1) << c.name;
    const std::vector<float> got = stored(surface_store());
    ASSERT_EQ(got.size(), expected.size()) << c.name;
    EXPECT_TRUE(got.empty() || std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)) == 0) << c.name;
  }
  // Smooth blobs as in the benchmark, on a box of three different sides.
  const Volume smooth = blobs(40, 36, 30);
  for (double level : {0.5, 0.25, 0.9}) {
    int expected_count = 0;
    const std::vector<float> expected = cube_by_cube(smooth, level, &expected_count);
    ASSERT_GT(expected_count, 100);
    ASSERT_EQ(run(smooth, level), 0);
    const std::vector<float> got = stored(surface_store());
    ASSERT_EQ(got.size(), expected.size()) << level;
    EXPECT_TRUE(got.empty() || std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)) == 0) << level;
  }
}
