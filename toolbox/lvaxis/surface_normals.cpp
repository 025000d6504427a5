// Wall mid-points: a ray from every facet along its normal (towards lower
// values, so across the cavity) that meets a facet facing back marks the
// point half-way between the two.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "axis_fit.h"
#include "module_state.h"
#include "numerics.h"

namespace lvaxis {


vec3 facet_normal(const vec3 &v0, const vec3 &v1, const vec3 &v2, float *magnitude) {
  const vec3 n = vec_cross(vec_sub(v1, v0), vec_sub(v2, v0));
  const float m = vec_length(n);
  *magnitude = m;
  return m == 0.0f ? n : vec3{n.x / m, n.y / m, n.z / m};
}

Facets make_facets(const SurfaceStore &store) {
  Facets f;
  const int T = store.count / 3;
  f.a.resize(T), f.b.resize(T), f.c.resize(T), f.n.resize(T), f.m.resize(T);
  for (int t = 0; t < T; ++t) {
    f.a[t] = store.vertex(3 * t);
    f.b[t] = store.vertex(3 * t + 1);
    f.c[t] = store.vertex(3 * t + 2);
    f.n[t] = facet_normal(f.a[t], f.b[t], f.c[t], &f.m[t]);
  }
  return f;
}

void facet_boxes(const Facets &f, float pad, std::vector<vec3> &lo, std::vector<vec3> &hi) {
  lo.resize(f.size()), hi.resize(f.size());
  for (int k = 0; k < f.size(); ++k) {
    const vec3 &a = f.a[k], &b = f.b[k], &c = f.c[k];
    lo[k] = {std::fmin(std::fmin(a.x, b.x), c.x) - pad, std::fmin(std::fmin(a.y, b.y), c.y) - pad,
             std::fmin(std::fmin(a.z, b.z), c.z) - pad};
    hi[k] = {std::fmax(std::fmax(a.x, b.x), c.x) + pad, std::fmax(std::fmax(a.y, b.y), c.y) + pad,
             std::fmax(std::fmax(a.z, b.z), c.z) + pad};
  }
}

BoxGrid facet_grid(const Facets &facets) {
  std::vector<vec3> lo, hi;
  facet_boxes(facets, kGridPad, lo, hi);
  return BoxGrid(lo, hi, 2.0f);
}

int anorm5(const SurfaceStore &store, float **walls, int *nodes, int *nwalls) {
  const Facets facets = make_facets(store);
  const int T = facets.size();
  std::vector<vec3> centre(T);
  std::vector<float> reach2(T);  // squared distance from the centroid to the farthest vertex, padded
  for (int t = 0; t < T; ++t) {
    const vec3 s = vec_add(vec_add(facets.a[t], facets.b[t]), facets.c[t]);
    centre[t] = {s.x / 3.0f, s.y / 3.0f, s.z / 3.0f};
    const vec3 *v[3] = {&facets.a[t], &facets.b[t], &facets.c[t]};
    float r2 = 0;
    for (const vec3 *p : v) {
      const vec3 q = vec_sub(*p, centre[t]);
      r2 = std::fmax(r2, vec_dot(q, q));
    }
    reach2[t] = r2 * 1.01f + 1e-4f;
  }

  BoxGrid grid = facet_grid(facets);

  int k = 0;
  for (int f = 0; f < T; ++f) {
    if (facets.m[f] > 0.0f) {
      const vec3 &cf = centre[f], &nf = facets.n[f];
      float best = 10000.0f;
      int met = -1;
      // The facet met is the nearest along the ray, the lowest index among
      // equally near ones: the same as testing every facet in index order.
      auto consider = [&](int g) {
        if (g == f || !(facets.m[g] > 0.0f)) return;
        const vec3 d = vec_sub(cf, centre[g]);
        const vec3 &ng = facets.n[g];
        // Necessary conditions first: the normals point at each other, and
        // the ray passes within reach of g's centroid (a point of a triangle
        // is no farther from its centroid than the farthest vertex).
        const float along = d.x * nf.x + d.y * nf.y + d.z * nf.z;
        const float back = d.x * ng.x + d.y * ng.y + d.z * ng.z;
        const float off = d.x * d.x + d.y * d.y + d.z * d.z - along * along;
        if (!(along < 0.0f && back > 0.0f && off <= reach2[g])) return;
        const float len = vec_length(d);
        const vec3 u{d.x / len, d.y / len, d.z / len};
        if (!(vec_dot(u, nf) <= -0.5f && vec_dot(u, ng) >= 0.5f)) return;
        const float t = vec_dot(vec_sub(facets.a[g], cf), ng) / vec_dot(nf, ng);
        if (!(t > 0.0f)) return;
        // Nearer than the best so far, or as near with a lower index (none
        // is as near as the starting 10000).
        if (t > best || (t == best && g > met)) return;
        const vec3 p = vec_add(cf, vec_scale(nf, t));
        if (!point_in_triangle(p, facets.a[g], facets.b[g], facets.c[g], 3, ng)) return;
        best = t, met = g;
      };
      // A hit point lies on the ray and in its facet's box; beyond the
      // nearest hit so far no facet can be nearer.
      grid.visit_ray(cf, nf, kGridPad, [&] { return best; }, consider);
      if (met >= 0) {
        const vec3 p = vec_add(cf, vec_scale(nf, best / 2.0f));
        float *w = walls[k++];
        w[kWallX] = p.x, w[kWallY] = p.y, w[kWallZ] = p.z;
        w[kWallFrom] = static_cast<float>(f);
        w[kWallGap] = best;
        w[kWallMet] = static_cast<float>(met);
      }
    }
    if (f % 250 == 0) std::printf("anorm5 : %d th Normal Analyzed ...\n", f);
  }
  std::printf("Total number of intersections = %d\n", k);
  if (k < 30) {
    std::printf("\nWARNING: Poor Quality Data or Improper Segmentation\n\n");
    std::printf("anorm5 : ERROR - Zero Intersections !\n");
    return 1;
  }
  *nwalls = k;

  // Chain fit.  Its node array has room for 500 nodes.
  const int capacity = 500;
  float **bfit = fmatrix(0, capacity - 1, 0, 2);
  int n = capacity;
  int r = NEWFIT(walls, k, facets, bfit, &n);
  std::printf("back from newfit\n");
  if (r != 0) {
    if (r == 2) std::printf("NEWFIT Error: Increase Threshold\n");
    if (r == 3) std::printf("NEWFIT Error: No nodes found.\n");
    free_fmatrix(bfit, 0, capacity - 1, 0, 2);
    return r;
  }

  // Densify: a mid-point between each two nodes.  The array is sized from
  // the chain, which may hold more than half the fit's capacity.
  const int dense = 2 * n - 1;
  float **chain = fmatrix(0, dense - 1, 0, 2);
  for (int i = 0; i < n; ++i) {
    const vec3 p{bfit[i][0], bfit[i][1], bfit[i][2]};
    chain[2 * i][0] = p.x, chain[2 * i][1] = p.y, chain[2 * i][2] = p.z;
    if (i + 1 < n) {
      const vec3 q{bfit[i + 1][0], bfit[i + 1][1], bfit[i + 1][2]};
      const vec3 d = vec_sub(q, p);
      const float L = vec_length(d);
      const vec3 u = vec_unit(d);
      const vec3 m = vec_add(p, vec_scale(u, L / 2.0f));
      chain[2 * i + 1][0] = m.x, chain[2 * i + 1][1] = m.y, chain[2 * i + 1][2] = m.z;
    }
  }
  free_fmatrix(bfit, 0, capacity - 1, 0, 2);
  *nodes = dense;

  std::printf("before reform\n");
  r = reform(chain, nodes, facets);
  free_fmatrix(chain, 0, dense - 1, 0, 2);
  if (r < 0) return r;
  std::printf("done with anorm5\n");
  return 0;
}

bool principal_axis(float **walls, int count, vec3 *centroid, vec3 *direction) {
  int valid = 0, lowden = 0;
  for (int i = 0; i < count; ++i) {
    if (walls[i][kWallState] == 0.0f) ++valid;
    if (walls[i][kWallState] == -1.0f) ++lowden;
  }
  std::printf("valid=%d\tLowden=%d\tTotal=%d\n", valid, lowden, count);
  float state = 0.0f;
  int divisor = valid;
  if (valid < count / 2) {
    std::printf("NUM_VALID = %d\nnumpts = %d\n", valid, count);
    state = 1.0f;
    divisor = count - valid - lowden;
  }
  if (divisor <= 0) return false;

  double sum[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i)
    if (walls[i][kWallState] == state)
      for (int a = 0; a < 3; ++a) sum[a] += walls[i][a];
  const float m[3] = {float(sum[0] / divisor), float(sum[1] / divisor), float(sum[2] / divisor)};

  float **cov = fmatrix(1, 3, 1, 3);
  float *d = fvector(1, 3), *e = fvector(1, 3);
  for (int i = 0; i < count; ++i) {
    if (walls[i][kWallState] != state) continue;
    const float p[3] = {walls[i][0] - m[0], walls[i][1] - m[1], walls[i][2] - m[2]};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) cov[a + 1][b + 1] += p[a] * p[b] / divisor;
  }
  tridiag_reduce(cov, 3, d, e);
  tqli(d, e, 3, cov);
  int best = 1;
  for (int k = 2; k <= 3; ++k)
    if (std::fabs(d[k]) > std::fabs(d[best])) best = k;
  *centroid = {m[0], m[1], m[2]};
  *direction = {cov[1][best], cov[2][best], cov[3][best]};
  free_fvector(e, 1, 3);
  free_fvector(d, 1, 3);
  free_fmatrix(cov, 1, 3, 1, 3);
  return true;
}

}  // namespace lvaxis
