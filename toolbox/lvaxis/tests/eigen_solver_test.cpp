// The eigen-solver against numpy's (LAPACK's) decompositions of random
// symmetric matrices (fixtures/make_eigen_fixture.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <numeric>
#include <vector>

#include "numerics.h"

using namespace lvaxis;

namespace {

// Component and value indices are 1-based like the solver's, but the outer index of vectors starts
// at 0, so values[k] belongs to vectors[k - 1].
struct Decomposition {
  std::vector<float> values;               // 1..n
  std::vector<std::vector<float>> vectors;  // vectors[k][1..n]
};

Decomposition solve(const std::vector<double> &a, int n) {
  float **m = fmatrix(1, n, 1, n);
  float *d = fvector(1, n), *e = fvector(1, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m[i][j] = static_cast<float>(a[(i - 1) * n + (j - 1)]);
  // The order matters: the reduction leaves the diagonal in d, the off-diagonal in e and its
  // transformation in m, and tqli then works on all three in place. Afterwards d holds the
  // eigenvalues and column k of m the vector for d[k].
  tridiag_reduce(m, n, d, e);
  tqli(d, e, n, m);
  Decomposition r;
  r.values.assign(d, d + n + 1);
  for (int k = 1; k <= n; ++k) {
    std::vector<float> v(n + 1, 0.0f);
    for (int i = 1; i <= n; ++i) v[i] = m[i][k];
    r.vectors.push_back(v);
  }
  free_fvector(e, 1, n);
  free_fvector(d, 1, n);
  free_fmatrix(m, 1, n, 1, n);
  return r;
}

}  // namespace

TEST(EigenSolver, MatchesReferenceDecompositions) {
  std::ifstream in(LVAXIS_FIXTURES "/eigen_cases.txt");
  ASSERT_TRUE(in) << "missing fixture";
  int cases = 0;
  in >> cases;
  // A failed read leaves cases at 0, and the loop below would then pass without comparing
  // anything.
  ASSERT_GT(cases, 20);
  for (int c = 0; c < cases; ++c) {
    int n;
    in >> n;
    std::vector<double> a(n * n), w(n), v(n * n);
    for (auto &x : a) in >> x;
    for (auto &x : w) in >> x;
    for (auto &x : v) in >> x;  // v[k*n + i]: component i of vector k
    const Decomposition got = solve(a, n);
    double scale = 0;
    for (double x : w) scale = std::max(scale, std::fabs(x));
    // The tolerance follows the largest eigenvalue magnitude, with a small floor for matrices near
    // zero: a scale of 100 gives 0.001001.
    const double tol = 1e-5 * scale + 1e-6;
    // Eigenvalues come unsorted: order them to compare.
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 1);
    // Sorts 1-based positions rather than the values, so each vector can still be found: values 3,
    // -7, 1.5 give order 2, 3, 1.
    std::sort(order.begin(), order.end(), [&](int p, int q) { return got.values[p] < got.values[q]; });
    for (int k = 0; k < n; ++k) {
      ASSERT_NEAR(got.values[order[k]], w[k], tol) << "case " << c << " value " << k;
      // Compare eigenvectors up to sign where the eigenvalue stands apart.
      const bool apart = (k == 0 || w[k] - w[k - 1] > 1e-3 * scale) && (k == n - 1 || w[k + 1] - w[k] > 1e-3 * scale);
      const auto &x = got.vectors[order[k] - 1];
      double dot = 0, len = 0;
      for (int i = 0; i < n; ++i) {
        dot += x[i + 1] * v[k * n + i];
        len += double(x[i + 1]) * x[i + 1];
      }
      EXPECT_NEAR(len, 1.0, 1e-4) << "case " << c;
      // Eigenvalues that nearly coincide leave their vectors free to rotate within a shared
      // subspace, so for those only the unit length is checked.
      if (apart) {
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-3) << "case " << c << " vector " << k;
      }
    }
  }
  EXPECT_EQ(live_blocks(), 0u);
}

TEST(EigenSolver, DiagonalAndOneByOne) {
  const Decomposition d = solve({3, 0, 0, 0, -7, 0, 0, 0, 1.5}, 3);
  std::vector<float> values(d.values.begin() + 1, d.values.end());
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<float>{-7, 1.5f, 3}));
  // With unit length, absolute components add up to 1 only for a vector along an axis; (0.6, 0.8,
  // 0) would give 1.4.
  for (const auto &v : d.vectors) EXPECT_FLOAT_EQ(std::fabs(v[1]) + std::fabs(v[2]) + std::fabs(v[3]), 1.0f);
  const Decomposition one = solve({4.25}, 1);
  EXPECT_EQ(one.values[1], 4.25f);
  EXPECT_EQ(one.vectors[0][1], 1.0f);
}

TEST(EigenSolver, NonConvergenceIsARunTimeError) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  testing::internal::CaptureStderr();
  EXPECT_THROW(solve({1, nan, 0, nan, 2, 1, 0, 1, 3}, 3), NumericalError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Numerical Recipes run-time error...\nToo many iterations in TQLI\n");
  // The exception leaves solve before its free calls, so the matrix and both vectors are released
  // here.
  release_all_blocks();
}
