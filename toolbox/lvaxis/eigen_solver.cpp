// Symmetric eigen-solver: Householder reduction to tridiagonal form, then the
// QL algorithm with implicit shifts.  Arrays are addressed from 1.
#include <cmath>

#include "numerics.h"

namespace lvaxis {

// Reads only the lower triangle of a and overwrites the whole matrix. On return d holds the
// diagonal, e[2..n] the off-diagonal and a the orthogonal transformation, ready for tqli.
void tridiag_reduce(float **a, int n, float *d, float *e) {
  for (int i = n; i >= 2; --i) {
    const int l = i - 1;
    float h = 0.0f, scale = 0.0f;
    if (l > 1) {
      for (int k = 1; k <= l; ++k) scale += std::fabs(a[i][k]);
      // This row is already reduced, and scaling it would divide by zero.
      if (scale == 0.0f) {
        e[i] = a[i][l];
      } else {
        for (int k = 1; k <= l; ++k) {
          a[i][k] /= scale;
          h += a[i][k] * a[i][k];
        }
        float f = a[i][l];
        // g takes the sign opposite to f so that f - g cannot cancel. A row part of 3, 4 gives
        // e[i] = -5.
        float g = f > 0.0f ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        a[i][l] = f - g;
        f = 0.0f;
        for (int j = 1; j <= l; ++j) {
          // Column i keeps the vector divided by h for the second pass.
          a[j][i] = a[i][j] / h;
          g = 0.0f;
          for (int k = 1; k <= j; ++k) g += a[j][k] * a[i][k];
          // The entries above the diagonal are stale here, so symmetry is used to read them from
          // below.
          for (int k = j + 1; k <= l; ++k) g += a[k][j] * a[i][k];
          e[j] = g / h;
          f += e[j] * a[i][j];
        }
        const float hh = f / (h + h);
        for (int j = 1; j <= l; ++j) {
          f = a[i][j];
          e[j] = g = e[j] - hh * f;
          for (int k = 1; k <= j; ++k) a[j][k] -= (f * e[k] + g * a[i][k]);
        }
      }
    } else {
      e[i] = a[i][l];
    }
    // Hands h to the second pass, where zero means that row i had no transformation.
    d[i] = h;
  }
  d[1] = 0.0f;
  e[1] = 0.0f;
  // Runs upwards because step i multiplies only the leading block that the earlier steps have
  // completed.
  for (int i = 1; i <= n; ++i) {
    const int l = i - 1;
    if (d[i] != 0.0f) {
      for (int j = 1; j <= l; ++j) {
        float g = 0.0f;
        for (int k = 1; k <= l; ++k) g += a[i][k] * a[k][j];
        for (int k = 1; k <= l; ++k) a[k][j] -= g * a[k][i];
      }
    }
    d[i] = a[i][i];
    a[i][i] = 1.0f;
    for (int j = 1; j <= l; ++j) a[j][i] = a[i][j] = 0.0f;
  }
}

// On return d holds the eigenvalues, unsorted, and column k of z the vector for d[k]. Pass
// tridiag_reduce's a as z to get vectors of the original matrix. e is destroyed.
void tqli(float *d, float *e, int n, float **z) {
  // Moves each off-diagonal down so that e[i] couples i and i + 1.
  for (int i = 2; i <= n; ++i) e[i - 1] = e[i];
  e[n] = 0.0f;
  for (int l = 1; l <= n; ++l) {
    int iter = 0;
    int m;
    do {
      for (m = l; m <= n - 1; ++m) {
        const float dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        // The sum is formed in double, so e[m] must be negligible beyond float precision before
        // the matrix splits here. With no split, m ends at n.
        if (static_cast<double>(std::fabs(e[m])) + dd == static_cast<double>(dd)) break;
      }
      if (m != l) {
        if (iter++ == 30) nr_error("Too many iterations in TQLI");
        float g = (d[l + 1] - d[l]) / (2.0f * e[l]);
        float r = std::sqrt(g * g + 1.0f);
        // The shift; matching the sign of g keeps the denominator away from zero.
        g = d[m] - d[l] + e[l] / (g + (g >= 0.0f ? std::fabs(r) : -std::fabs(r)));
        float s = 1.0f, c = 1.0f, p = 0.0f;
        for (int i = m - 1; i >= l; --i) {
          float f = s * e[i];
          const float b = c * e[i];
          // Dividing by the larger of the two keeps the ratio within 1, so its square cannot
          // overflow.
          if (std::fabs(f) >= std::fabs(g)) {
            c = g / f;
            r = std::sqrt(c * c + 1.0f);
            e[i + 1] = f * r;
            s = 1.0f / r;
            c *= s;
          } else {
            s = f / g;
            r = std::sqrt(s * s + 1.0f);
            e[i + 1] = g * r;
            c = 1.0f / r;
            s *= c;
          }
          g = d[i + 1] - p;
          r = (d[i] - g) * s + 2.0f * c * b;
          p = s * r;
          d[i + 1] = g + p;
          g = c * r - b;
          for (int k = 1; k <= n; ++k) {
            f = z[k][i + 1];
            z[k][i + 1] = s * z[k][i] + c * f;
            z[k][i] = c * z[k][i] - s * f;
          }
        }
        d[l] -= p;
        e[l] = g;
        e[m] = 0.0f;
      }
    } while (m != l);
  }
}

}  // namespace lvaxis
