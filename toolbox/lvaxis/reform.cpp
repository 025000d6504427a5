// reform: moves every node of the chain towards the middle of the surface's
// cross-section, measured by 16 rays perpendicular to the chain, then
// straightens poorly measured end nodes.
#include <cmath>
#include <cstdio>
#include <vector>

#include "axis_fit.h"
#include "module_state.h"
#include "numerics.h"

namespace lvaxis {

namespace {

// Distance along unit e from p to the nearest facet, or -1.  Only the
// facets listed along the ray (in the grid over their boxes) can be met.
float cast(const vec3 &p, const vec3 &e, const Facets &f, BoxGrid &grid) {
  // 9999 doubles as the search limit and the mark for no hit, so a facet at that distance or
  // beyond counts as missed.
  float best = 9999.0f;
  auto consider = [&](int k) {
    // Distance to the facet's plane. A ray parallel to it divides by zero, and the resulting
    // infinity or NaN fails the range test below.
    const float t = vec_dot(vec_sub(f.a[k], p), f.n[k]) / vec_dot(e, f.n[k]);
    if (t > 0.0f && t < best && point_in_triangle(vec_add(p, vec_scale(e, t)), f.a[k], f.b[k], f.c[k], 3, f.n[k]))
      best = t;
  };
  // The limit is passed as a callback, so it shrinks as nearer facets are found.
  grid.visit_ray(p, e, kGridPad, [&] { return best; }, consider);
  return best < 9999.0f ? best : -1.0f;
}

}  // namespace

// Returns -1 and leaves the nodes alone when there are fewer than three, since straightening an
// end needs two segments.
int reform(float **nodes, const int *count_ptr, const Facets &facets) {
  const int count = *count_ptr;
  if (count < 3) return -1;
  auto node = [&](int i) { return vec3{nodes[i][0], nodes[i][1], nodes[i][2]}; };
  BoxGrid grid = facet_grid(facets);
  // Moved positions are collected here so that every chain direction is taken from the original
  // neighbours, not from nodes already moved.
  float **fresh = fmatrix(0, count - 1, 0, 2);
  int cb = 0, ce = 0;
  for (int i = 0; i < count; ++i) {
    const vec3 p = node(i);
    // Local chain direction: one-sided at the two ends, from neighbour to neighbour in between.
    const vec3 zn = i == 0           ? vec_unit(vec_sub(node(1), node(0)))
                    : i == count - 1 ? vec_unit(vec_sub(node(count - 1), node(count - 2)))
                                     : vec_unit(vec_sub(node(i + 1), node(i - 1)));
    vec3 e[16];
    // e[0] and e[2] are at right angles to each other and to zn, so they span the plane of the
    // cross-section.
    e[0] = vec_unit(vec_cross(zn, vec_negate(p)));
    e[2] = vec_unit(vec_cross(zn, e[0]));
    e[1] = vec_negate(e[0]);
    e[3] = vec_negate(e[2]);
    // The rest are bisectors. Entries 2j and 2j + 1 must stay opposite, because the loops below
    // read them as one diameter; the eight diameters lie 22.5 degrees apart.
    e[4] = vec_unit(vec_add(e[0], e[2]));
    e[5] = vec_negate(e[4]);
    e[6] = vec_unit(vec_add(e[0], e[3]));
    e[7] = vec_negate(e[6]);
    e[8] = vec_unit(vec_add(e[0], e[4]));
    e[9] = vec_negate(e[8]);
    e[10] = vec_unit(vec_add(e[2], e[4]));
    e[11] = vec_negate(e[10]);
    e[12] = vec_unit(vec_add(e[2], e[7]));
    e[13] = vec_negate(e[12]);
    e[14] = vec_unit(vec_add(e[7], e[1]));
    e[15] = vec_negate(e[14]);
    float h[16];
    for (int r = 0; r < 16; ++r) h[r] = cast(p, e[r], facets, grid);

    // c counts the diameters whose two rays both met a facet. The counts of the end nodes are kept
    // in cb and ce to judge those nodes later.
    int c = 0;
    float sum = 0;
    for (int j = 0; j < 8; ++j)
      if (h[2 * j] >= 0 && h[2 * j + 1] >= 0) sum += h[2 * j] + h[2 * j + 1], ++c;
    if (i == 0) cb = c;
    if (i == count - 1) ce = c;
    vec3 moved = p;
    // Without one complete diameter there is no mean width, and the node stays where it is.
    if (c > 0) {
      const float D = sum / c;
      if (verbose) std::printf("Mean = %.2f && Count = %d\n", D, c);
      vec3 s{0, 0, 0};
      // Sum the pull towards the middle of each diameter. A missing side is taken as the mean
      // width D less the measured side: with D = 8 and a = 6, b counts as 2. Pairs with no hit add
      // nothing.
      for (int j = 0; j < 8; ++j) {
        const float a = h[2 * j], b = h[2 * j + 1];
        const vec3 &ea = e[2 * j], &eb = e[2 * j + 1];
        if (a >= 0 && b >= 0)
          s = vec_add(s, vec_scale(vec_add(vec_scale(ea, a), vec_scale(eb, b)), 0.25));
        else if (a >= 0)
          s = vec_add(s, vec_scale(vec_add(vec_scale(ea, a), vec_scale(eb, D - a)), 0.5));
        else if (b >= 0)
          s = vec_add(s, vec_scale(vec_add(vec_scale(ea, D - b), vec_scale(eb, b)), 0.5));
      }
      // Normally only the direction of s matters; the step is measured afresh along it. Hits at 6
      // ahead and 2 behind move the node 2 forward, leaving 4 on each side.
      const vec3 u = vec_unit(s);
      const float g0 = cast(p, u, facets, grid), g1 = cast(p, vec_negate(u), facets, grid);
      vec3 offset;
      if (g0 >= 0 && g1 >= 0)
        offset = vec_scale(u, (g0 - g1) * 0.5);
      else if (g0 >= 0)
        offset = vec_scale(u, g0 - D * 0.5);
      else if (g1 >= 0)
        offset = vec_scale(u, (D - g1) * 0.5);
      else {
        std::printf("Error in reform.c ...\n");
        offset = s;
      }
      moved = vec_add(p, offset);
    }
    fresh[i][0] = moved.x, fresh[i][1] = moved.y, fresh[i][2] = moved.z;
    std::printf("before frees \n");
    if (verbose) std::printf("O-(%f,%f,%f)\tN-(%f,%f,%f)\n", p.x, p.y, p.z, moved.x, moved.y, moved.z);
  }
  auto fresh_node = [&](int i) { return vec3{fresh[i][0], fresh[i][1], fresh[i][2]}; };
  auto set_fresh = [&](int i, const vec3 &v) { fresh[i][0] = v.x, fresh[i][1] = v.y, fresh[i][2] = v.z; };

  std::printf("before cb test\n");
  std::printf("cb,ce=%d,%d \n", cb, ce);
  // Fewer than three complete diameters make the top node doubtful, so it is checked against the
  // next segment.
  if (cb < 3) {
    std::printf("nfits,=%d,%d,%d \n", 0, 1, 2);
    const vec3 a = vec_unit(vec_sub(fresh_node(0), fresh_node(1)));
    const vec3 b = vec_unit(vec_sub(fresh_node(1), fresh_node(2)));
    const float dot = vec_dot(a, b);
    // 0.866 is about the cosine of 30 degrees; a smaller bend is left alone.
    if (dot < 0.866f) {
      std::printf("Top point off ...\n");
      // The end segment is projected on its neighbour's direction: length 10 with dot 0.5 puts the
      // node 5 beyond node 1, in line with nodes 2 and 1.
      const float L = vec_length(vec_sub(fresh_node(1), fresh_node(0))) * dot;
      set_fresh(0, vec_add(fresh_node(1), vec_scale(b, L)));
    }
  }
  std::printf("before ce test \n");
  // The bottom end asks for four complete diameters. In a chain of three nodes this step already
  // sees the corrected top node.
  if (ce < 4) {
    const int l = count - 1;
    const vec3 a = vec_unit(vec_sub(fresh_node(l), fresh_node(l - 1)));
    const vec3 b = vec_unit(vec_sub(fresh_node(l - 1), fresh_node(l - 2)));
    const float dot = vec_dot(a, b);
    if (dot < 0.866f) {
      if (verbose) std::printf("Bottom  point off ...\n");
      const float L = vec_length(vec_sub(fresh_node(l), fresh_node(l - 1))) * dot;
      set_fresh(l, vec_add(fresh_node(l - 1), vec_scale(b, L)));
    }
  }
  std::printf("beofre bgit stuf \n");
  // The caller's nodes are overwritten only here, once both ends are settled.
  for (int i = 0; i < count; ++i)
    for (int a = 0; a < 3; ++a) nodes[i][a] = fresh[i][a];
  free_fmatrix(fresh, 0, count - 1, 0, 2);
  return 0;
}

}  // namespace lvaxis
