// Index-range vectors and matrices, run-time errors, vector algebra and the
// point-in-triangle test.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "numerics.h"
#include "vec3.h"

using namespace lvaxis;

namespace {

// Runs f, expects nr_error with that message, and returns what went to stderr.
std::string expect_runtime_error(const std::function<void()> &f, const std::string &message) {
  // The capture must start before f runs, since the error text is printed before the exception
  // reaches this function.
  testing::internal::CaptureStderr();
  bool thrown = false;
  try {
    f();
  } catch (const NumericalError &e) {
    thrown = true;
    EXPECT_EQ(std::string(e.what()), message);
  }
  // Fetched after the try block, so the capture ends whether or not f threw. An exception of
  // another type is not caught here and would leave it open.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(thrown) << message;
  // The whole text is compared, so a missing banner, an extra line or a second report fails too.
  EXPECT_EQ(err, "Numerical Recipes run-time error...\n" + message + "\n");
  return err;
}

class Numerics : public testing::Test {
 protected:
  // The block limit and the list of live blocks outlast a single test. Without this reset a low
  // limit would make later allocations fail, and blocks left by a thrown error would spoil later
  // live_blocks() counts.
  void TearDown() override {
    set_block_limit(std::numeric_limits<std::size_t>::max());
    release_all_blocks();
  }
};

}  // namespace

TEST_F(Numerics, VectorsSpanTheirRangeAndIndexZero) {
  // The addressable range is nl..nh widened to take in index 0: lo is the smaller of nl and 0, hi
  // the larger of nh and 0. So 5..5 gives 0..5, and -4..-4 gives -4..0.
  struct Case {
    int nl, nh, lo, hi;  // addressable lo..hi
  } cases[] = {{1, 3, 0, 3}, {-2, -1, -2, 0}, {-1, 2, -1, 2}, {0, 0, 0, 0}, {5, 5, 0, 5}, {-4, -4, -4, 0}};
  for (const auto &c : cases) {
    float *f = fvector(c.nl, c.nh);
    uint8_t *b = bvector(c.nl, c.nh);
    int16_t *s = svector(c.nl, c.nh);
    float **fp = fpvector(c.nl, c.nh);
    for (int i = c.lo; i <= c.hi; ++i) {
      EXPECT_EQ(f[i], 0.0f);
      EXPECT_EQ(b[i], 0);
      EXPECT_EQ(s[i], 0);
      EXPECT_EQ(fp[i], nullptr);
      // Each element is read before it is written, so the checks above see the allocator's zeros.
      // The byte 7 would also show up at a later index if two elements shared storage.
      f[i] = float(i), b[i] = 7, s[i] = int16_t(i), fp[i] = f;
    }
    // One block for each of the four vectors, however wide the range.
    EXPECT_EQ(live_blocks(), 4u);
    free_fvector(f, c.nl, c.nh);
    free_bvector(b, c.nl, c.nh);
    free_svector(s, c.nl, c.nh);
    free_fpvector(fp, c.nl, c.nh);
    EXPECT_EQ(live_blocks(), 0u) << c.nl << ".." << c.nh;
  }
}

TEST_F(Numerics, MatricesAreRowsOfVectors) {
  float **m = fmatrix(1, 3, 1, 4);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) m[i][j] = float(10 * i + j);
  EXPECT_EQ(m[2][3], 23.0f);
  // Column 0 lies outside 1..4 but is addressable, because each row is a vector that reaches to
  // index 0. Nothing was written there, so it still holds the initial zero.
  EXPECT_EQ(m[3][0], 0.0f);
  uint8_t **b = bmatrix(0, 63, 0, 63);
  int16_t **s = smatrix(-1, 1, -2, 2);
  s[-1][-2] = 5;
  b[63][63] = 9;
  // A matrix takes one block for its row pointers and one for each row: 4 + 65 + 4 = 73 blocks
  // here.
  EXPECT_EQ(live_blocks(), (1u + 3u) + (1u + 64u) + (1u + 3u));
  free_fmatrix(m, 1, 3, 1, 4);
  free_bmatrix(b, 0, 63, 0, 63);
  free_smatrix(s, -1, 1, -2, 2);
  EXPECT_EQ(live_blocks(), 0u);
}

TEST_F(Numerics, RangeErrorsCarryTheRoutinesNames) {
  // A range is refused when its upper end is below its lower end; equal ends are valid, as the
  // 0..0 case above shows.
  expect_runtime_error([] { fvector(3, 2); }, "range error in fvector()");
  expect_runtime_error([] { bvector(0, -1); }, "range error in bvector()");
  // The message says sintvector() although the routine is svector(), while its free routine
  // reports free_svector(). The strings are compared exactly, so the difference has to stay.
  expect_runtime_error([] { svector(1, 0); }, "range error in sintvector()");
  expect_runtime_error([] { fpvector(1, 0); }, "range error in fpvector()");
  expect_runtime_error([] { bpvector(1, 0); }, "range error in bpvector()");
  expect_runtime_error([] { spvector(1, 0); }, "range error in spvector()");
  // A matrix reports through the vector routine that failed. Bad rows stop at the row pointers, in
  // fpvector(); bad columns pass that step and stop at the first row, in bvector().
  expect_runtime_error([] { fmatrix(1, 0, 1, 3); }, "range error in fpvector()");
  expect_runtime_error([] { bmatrix(1, 2, 1, 0); }, "range error in bvector()");
  // The range is judged even for a null pointer, so these calls must raise the error and not
  // return early.
  expect_runtime_error([] { free_fvector(nullptr, 2, 1); }, "range error in free_fvector()");
  expect_runtime_error([] { free_bvector(nullptr, 2, 1); }, "range error in free_bvector()");
  expect_runtime_error([] { free_svector(nullptr, 2, 1); }, "range error in free_svector()");
  expect_runtime_error([] { free_fpvector(nullptr, 2, 1); }, "range error in free_fpvector()");
  expect_runtime_error([] { free_bpvector(nullptr, 2, 1); }, "range error in free_bpvector()");
  expect_runtime_error([] { free_spvector(nullptr, 2, 1); }, "range error in free_spvector()");
}

TEST_F(Numerics, AllocationFailuresNameTheCase) {
  // The limit is in bytes, not elements: svector(-10, -5) below needs only 11 elements, -10 to 0,
  // but these take 22 bytes.
  set_block_limit(16);
  // The number tells how the range lies about zero: 1 when it holds zero, 2 when it is all
  // negative, 3 when it is all positive.
  expect_runtime_error([] { fvector(-10, 10); }, "allocation failure 1 in fvector()");
  expect_runtime_error([] { fvector(-10, -5); }, "allocation failure 2 in fvector()");
  expect_runtime_error([] { fvector(5, 10); }, "allocation failure 3 in fvector()");
  // Case 1 carries the name sintvector(), while cases 2 and 3 carry svector().
  expect_runtime_error([] { svector(-10, 10); }, "allocation failure 1 in sintvector()");
  expect_runtime_error([] { svector(-10, -5); }, "allocation failure 2 in svector()");
  expect_runtime_error([] { svector(5, 10); }, "allocation failure 3 in svector()");
  expect_runtime_error([] { bvector(0, 100); }, "allocation failure 1 in bvector()");
  expect_runtime_error([] { bpvector(1, 10); }, "allocation failure 3 in bpvector()");
  // A matrix whose rows fail after some were made leaves blocks behind that
  // the exported routine releases.
  set_block_limit(64);
  // The two row pointers take 16 bytes and fit within 64; a row of 21 floats takes 84 and does
  // not. The pointer block is therefore still live after the throw.
  expect_runtime_error([] { fmatrix(0, 1, 0, 20); }, "allocation failure 1 in fvector()");
  EXPECT_GT(live_blocks(), 0u);
  release_all_blocks();
  EXPECT_EQ(live_blocks(), 0u);
}

TEST(Iceil, RoundsUpAndSaturates) {
  EXPECT_EQ(iceil(2.0), 2);
  EXPECT_EQ(iceil(2.1), 3);
  EXPECT_EQ(iceil(-2.5), -2);
  EXPECT_EQ(iceil(-0.0), 0);
  // A plain cast of a value outside the int range, or of a NaN, is undefined in C++, so these
  // three results must come from explicit handling.
  EXPECT_EQ(iceil(1e300), INT32_MAX);
  EXPECT_EQ(iceil(-1e300), INT32_MIN);
  EXPECT_EQ(iceil(std::nan("")), 0);
}

TEST(Vec3, Algebra) {
  const vec3 a{1, 2, 3}, b{-4, 0.5f, 2};
  const vec3 s = vec_add(a, b), d = vec_sub(a, b), c = vec_cross(a, b), n = vec_negate(a), k = vec_scale(a, 0.5);
  EXPECT_EQ(s.x, -3.0f);
  EXPECT_EQ(d.y, 1.5f);
  EXPECT_EQ(n.z, -3.0f);
  EXPECT_EQ(k.z, 1.5f);
  EXPECT_FLOAT_EQ(vec_dot(a, b), -4 + 1 + 6);
  EXPECT_FLOAT_EQ(vec_dot(c, a), 0.0f);
  EXPECT_FLOAT_EQ(vec_dot(c, b), 0.0f);
  // The full product is (2.5, -14, 8.5). Its dot product with a is 2.5 - 28 + 25.5 = 0, which the
  // two checks above rely on.
  EXPECT_FLOAT_EQ(c.x, 2 * 2 - 3 * 0.5f);
  EXPECT_FLOAT_EQ(vec_length({3, 4, 12}), 13.0f);
  EXPECT_FLOAT_EQ(vec_length(vec_unit(b)), 1.0f);
  // A zero vector is divided by its zero length and yields NaN components, with no error raised.
  const vec3 z = vec_unit({0, 0, 0});
  EXPECT_FALSE(std::isfinite(z.x));
  EXPECT_NEAR(vec_angle({1, 0, 0}, {0, 1, 0}, 1), 90.0f, 1e-4);
  EXPECT_NEAR(vec_angle({1, 0, 0}, {-1, 0, 0}, 0), 3.14159265f, 1e-6);
  // A dot product that rounds above 1 is clamped, not NaN.
  const vec3 u = vec_unit({0.3f, 0.5f, 0.7f});
  const vec3 v{u.x * 1.0000001f, u.y * 1.0000001f, u.z * 1.0000001f};
  EXPECT_EQ(vec_angle(v, v, 0), 0.0f);
}

TEST(Geometry, DominantAxis) {
  EXPECT_EQ(dominant_axis(1, -3, 2), 1);
  // All three magnitudes are 5, and the first index wins.
  EXPECT_EQ(dominant_axis(-5, 5, 5), 0);
  EXPECT_EQ(dominant_axis(0, 0, -0.1f), 2);
  EXPECT_EQ(dominant_axis(0, 0, 0), 0);
}

TEST(Geometry, PointInTriangleInEveryProjection) {
  // The same triangle laid in each coordinate plane, tilted a little.
  struct Case {
    // Only x and y count: place() ignores z and works out the third coordinate itself. A point is
    // inside when x and y are positive and x + y is below 1, so (0.45, 0.45) is in and (0.9, 0.9)
    // is out.
    vec3 p;
    int inside;
  } cases[] = {{{0.2f, 0.2f, 0}, 1}, {{0.9f, 0.9f, 0}, 0}, {{-0.1f, 0.5f, 0}, 0},
               {{0.5f, -0.01f, 0}, 0}, {{0.45f, 0.45f, 0}, 1}, {{2, 0.1f, 0}, 0}, {{0.01f, 0.98f, 0}, 1}};
  for (int axis = 0; axis < 3; ++axis) {
    auto place = [axis](vec3 q) -> vec3 {
      // Tilt: the dropped coordinate depends on the others.
      const float w = 0.1f * q.x + 0.2f * q.y;
      if (axis == 2) return {q.x, q.y, w};
      if (axis == 1) return {q.x, w, q.y};
      return {w, q.x, q.y};
    };
    const vec3 v0 = place({0, 0, 0}), v1 = place({1, 0, 0}), v2 = place({0, 1, 0});
    // The tilt is slight enough that the normal stays largest along the chosen axis, for example
    // (-0.1, -0.2, 1) for axis 2. Each pass therefore exercises a different projection.
    const vec3 normal = vec_cross(vec_sub(v1, v0), vec_sub(v2, v0));
    for (const auto &c : cases) {
      EXPECT_EQ(point_in_triangle(place(c.p), v0, v1, v2, 3, normal), c.inside)
          << "axis " << axis << " p " << c.p.x << "," << c.p.y;
      // Order of the vertices and the normal's sign do not matter.
      EXPECT_EQ(point_in_triangle(place(c.p), v2, v1, v0, 3, vec_negate(normal)), c.inside);
    }
  }
}
