// sliceidl through the module, called as the IDL application calls it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "call_external.h"

namespace {

// The arguments of one call. The output starts at -999, so a voxel the routine never wrote can be
// told from one it set to 0.
struct Reslice {
  int16_t N, S;
  std::vector<int16_t> in, out;
  float angles[2] = {0, 0};
  float centre[3];
  // The default centre uses integer halves, so a side of 9 gives 4. With zero angles, output voxel
  // x then samples input voxel x exactly.
  Reslice(int n, int s) : N(int16_t(n)), S(int16_t(s)), in(size_t(n) * n * s, 0), out(size_t(n) * n * s, -999) {
    centre[0] = float(n / 2), centre[1] = float(n / 2), centre[2] = float(s / 2);
  }
  // x runs fastest, then y, then z; both lower sides are N.
  int16_t &at(std::vector<int16_t> &v, int x, int y, int z) { return v[x + N * (y + size_t(N) * z)]; }
  // argc is separate from the list, so a wrong count still comes with six valid arguments.
  int32_t run(callext::Routine r, int argc = 6) {
    callext::Args a;
    a.array(in).array(out).ref(angles).ref(centre).ref(N).ref(S);
    return r(argc, a.argv());
  }
};

class Sliceidl : public testing::Test {
 protected:
  // Must be declared before the routine, because members are initialised in order of declaration
  // and the lookup below uses the module.
  callext::Module daxilo{DAXILO_PATH};
  callext::Routine sliceidl = daxilo.routine("sliceidl");
};

}  // namespace

TEST_F(Sliceidl, WrongArgumentCountWritesNothing) {
  Reslice r(8, 6);
  // Non-zero input, so that any reslicing would replace the -999 marks.
  r.in.assign(r.in.size(), 5);
  for (int argc : {5, 7, 0}) {
    EXPECT_EQ(r.run(sliceidl, argc), -1);
    for (int16_t v : r.out) ASSERT_EQ(v, -999);
  }
}

TEST_F(Sliceidl, ZeroAnglesAboutTheMiddleCopyTheVolume) {
  Reslice r(9, 7);
  // Spreads values from -1000 to 1000 over the volume, so both signs of the rounding are met.
  for (size_t i = 0; i < r.in.size(); ++i) r.in[i] = int16_t(int(i * 37 % 2001) - 1000);
  ASSERT_EQ(r.run(sliceidl), 1);
  for (int z = 0; z < 7; ++z)
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) {
        const int v = r.at(r.in, x, y, z), got = r.at(r.out, x, y, z);
        // The last plane on each axis has no further neighbour to interpolate with and comes out
        // as 0. Elsewhere 5 becomes 5.5 and stays 5, while -5 becomes -4.5 and truncates to -4.
        if (x == 8 || y == 8 || z == 6)
          EXPECT_EQ(got, 0);
        else
          EXPECT_EQ(got, v < 0 ? v + 1 : v) << x << "," << y << "," << z;  // v + 0.5 truncated
      }
}

TEST_F(Sliceidl, HalfVoxelShiftAveragesNeighbours) {
  Reslice r(8, 5);
  for (size_t i = 0; i < r.in.size(); ++i) r.in[i] = int16_t(i * 7 % 101);
  // With zero angles, output x now samples x + 0.5, midway between two columns.
  r.centre[0] += 0.5f;
  ASSERT_EQ(r.run(sliceidl), 1);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 7; ++x) {
        const int sum = r.at(r.in, x, y, z) + r.at(r.in, x + 1, y, z);
        // For these non-negative values this equals the mean plus a half, truncated: a sum of 7
        // gives 3.5 + 0.5 = 4, and (7 + 1) / 2 = 4.
        EXPECT_EQ(r.at(r.out, x, y, z), (sum + 1) / 2) << x << "," << y << "," << z;
      }
}

TEST_F(Sliceidl, NegativeValuesTruncateAfterAddingAHalf) {
  // Column values -3 and -4 at a quarter / three quarters: -3.25 + 0.5 and -3.75 + 0.5.
  Reslice r(4, 3);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) r.at(r.in, x, y, z) = int16_t(-3 - x);
  r.centre[0] = 2.25f;
  ASSERT_EQ(r.run(sliceidl), 1);
  // Rounding to the nearest would give -3 here and -4 below, so the two checks pin down truncation
  // toward zero. Voxel (0, 1, 1) is clear of the zeroed last planes.
  EXPECT_EQ(r.at(r.out, 0, 1, 1), -2);  // samples column 0.25: -3.25 + 0.5 = -2.75
  r.centre[0] = 2.7f;
  ASSERT_EQ(r.run(sliceidl), 1);
  EXPECT_EQ(r.at(r.out, 0, 1, 1), -3);  // column 0.7: -3.7 + 0.5 = -3.2
}

TEST_F(Sliceidl, BlobMovesWhereTheRotationPutsIt) {
  // A small blob at q; output voxel x samples M (x - c_out) + centre, so the
  // blob shows at c_out + M^T (q - centre).
  const int N = 32, S = 24;
  const double q[3] = {20, 11, 15};
  struct Case {
    float a, b, cx, cy, cz;
  } cases[] = {{30, 0, 16, 16, 12}, {0, 40, 16, 16, 12}, {-25, 35, 14.5f, 17, 11}, {90, -60, 18, 15, 13}};
  for (const auto &c : cases) {
    Reslice r(N, S);
    for (int z = 0; z < S; ++z)
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          const double d2 = (x - q[0]) * (x - q[0]) + (y - q[1]) * (y - q[1]) + (z - q[2]) * (z - q[2]);
          // A Gaussian with its peak of 1000 at q; it is smooth, so interpolation hardly moves its
          // weighted centre.
          r.at(r.in, x, y, z) = int16_t(std::lround(1000 * std::exp(-d2 / 4.0)));
        }
    r.angles[0] = c.a, r.angles[1] = c.b;
    r.centre[0] = c.cx, r.centre[1] = c.cy, r.centre[2] = c.cz;
    ASSERT_EQ(r.run(sliceidl), 1);
    const double a = c.a * M_PI / 180, b = c.b * M_PI / 180;
    // A turn by a about z followed by a turn by b about x. Its rows are orthonormal, so the
    // transpose used below is the inverse.
    const double M[3][3] = {{cos(a), sin(a), 0},
                            {-sin(a) * cos(b), cos(a) * cos(b), sin(b)},
                            {sin(a) * sin(b), -cos(a) * sin(b), cos(b)}};
    const double d[3] = {q[0] - c.cx, q[1] - c.cy, q[2] - c.cz};
    double expect[3];
    // Sums down the columns, which applies the transpose. In the first case d = (4, -5, 3) gives
    // (5.96, -2.33, 3), and adding (16, 16, 12) puts the blob at (21.96, 13.67, 15).
    for (int i = 0; i < 3; ++i) expect[i] = M[0][i] * d[0] + M[1][i] * d[1] + M[2][i] * d[2];
    expect[0] += N / 2, expect[1] += N / 2, expect[2] += S / 2;
    // Weighted centre of the resliced blob.
    double w = 0, m[3] = {0, 0, 0};
    for (int z = 0; z < S; ++z)
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          const double v = r.at(r.out, x, y, z);
          w += v, m[0] += v * x, m[1] += v * y, m[2] += v * z;
        }
    // Stops before the division below if the blob has left the volume.
    ASSERT_GT(w, 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i] / w, expect[i], 0.25) << "angles " << c.a << "," << c.b << " axis " << i;
  }
}

TEST_F(Sliceidl, DegenerateSizesAndHugeCentres) {
  Reslice one(1, 1);
  one.in[0] = 77;
  ASSERT_EQ(one.run(sliceidl), 1);
  // The only voxel is also the last on each axis, so it is zeroed and the 77 is not copied.
  EXPECT_EQ(one.out[0], 0);

  Reslice empty(4, 2);
  // Only the size passed to the routine changes; the buffers keep two slices, so a stray write
  // would still be seen.
  empty.S = 0;
  ASSERT_EQ(empty.run(sliceidl), 1);
  for (int16_t v : empty.out) EXPECT_EQ(v, -999);

  Reslice far(6, 4);
  far.in.assign(far.in.size(), 9);
  far.centre[0] = 1e30f;
  far.centre[1] = NAN;
  ASSERT_EQ(far.run(sliceidl), 1);
  // No sample falls inside the volume, so every voxel becomes 0, not the 9 of the input and not
  // the -999 left from before.
  for (int16_t v : far.out) EXPECT_EQ(v, 0);
}

TEST_F(Sliceidl, CentreVoxelSamplesTheCentre) {
  Reslice r(10, 8);
  for (size_t i = 0; i < r.in.size(); ++i) r.in[i] = int16_t(i % 997);
  r.angles[0] = 33, r.angles[1] = -71;
  r.centre[0] = 3, r.centre[1] = 6, r.centre[2] = 2;
  ASSERT_EQ(r.run(sliceidl), 1);
  // Output voxel (N/2, N/2, S/2) has zero offset from the pivot, so the angles have no effect on
  // it. The input there is 3 + 10 * (6 + 10 * 2) = 263, a value no other voxel holds.
  EXPECT_EQ(r.at(r.out, 5, 5, 4), r.at(r.in, 3, 6, 2));
}
