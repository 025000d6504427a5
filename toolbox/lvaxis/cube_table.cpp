// Builds the case table from the cube's geometry.
//
// The surface of each case is traced face by face: on a face with two cut
// edges the surface crosses it in one segment; on a face whose above-threshold
// corners lie diagonally (four cut edges) each of those corners is cut off on
// its own.  Neighbouring cubes make the same choice on their shared face, so
// the surface is closed.  The segments link into loops; each loop is oriented
// so that its normal points to the below-threshold side and cut into a fan of
// triangles from the vertex that keeps every triangle facing that way.
#include "cube_table.h"

#include <algorithm>
#include <vector>

namespace lvaxis {

const int cube_corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
const int cube_edge[13][2] = {{0, 0}, {0, 1}, {1, 2}, {3, 2}, {0, 3}, {4, 5}, {5, 6},
                              {7, 6}, {4, 7}, {0, 4}, {1, 5}, {3, 7}, {2, 6}};

namespace {

// Faces as corner cycles.
const int face_corners[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};

int edge_between(int a, int b) {
  for (int e = 1; e <= 12; ++e)
    if ((cube_edge[e][0] == a && cube_edge[e][1] == b) || (cube_edge[e][0] == b && cube_edge[e][1] == a)) return e;
  return 0;
}

struct P {
  double x, y, z;
};
P sub(P a, P b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P cross(P a, P b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(P a, P b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

P corner_pos(int c) { return {double(cube_corner[c][0]), double(cube_corner[c][1]), double(cube_corner[c][2])}; }
P edge_mid(int e) {
  P a = corner_pos(cube_edge[e][0]), b = corner_pos(cube_edge[e][1]);
  return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

// Direction from the above corner of edge e to its below corner.
P downhill(int e, int index) {
  const int a = cube_edge[e][0], b = cube_edge[e][1];
  return (index >> a & 1) ? sub(corner_pos(b), corner_pos(a)) : sub(corner_pos(a), corner_pos(b));
}

// How well triangle (a, b, c) faces downhill: its normal against the summed
// downhill directions of its three edges.
double facing(int a, int b, int c, int index) {
  P n = cross(sub(edge_mid(b), edge_mid(a)), sub(edge_mid(c), edge_mid(a)));
  P d = downhill(a, index);
  P d2 = downhill(b, index), d3 = downhill(c, index);
  d = {d.x + d2.x + d3.x, d.y + d2.y + d3.y, d.z + d2.z + d3.z};
  return dot(n, d);
}

CubeRecord build_record(int index) {
  CubeRecord rec{};
  auto above = [index](int c) { return (index >> c & 1) != 0; };
  int ncut = 0;
  for (int e = 1; e <= 12; ++e)
    if (above(cube_edge[e][0]) != above(cube_edge[e][1])) rec[1 + ncut++] = e;
  rec[0] = ncut;

  // Segment partners of every cut edge (two each).
  std::vector<int> partner[13];
  for (const auto &f : face_corners) {
    int cut[4], n = 0;
    for (int m = 0; m < 4; ++m)
      if (above(f[m]) != above(f[(m + 1) % 4])) cut[n++] = m;
    auto link = [&](int a, int b) {
      partner[a].push_back(b);
      partner[b].push_back(a);
    };
    if (n == 2) {
      link(edge_between(f[cut[0]], f[(cut[0] + 1) % 4]), edge_between(f[cut[1]], f[(cut[1] + 1) % 4]));
    } else if (n == 4) {
      for (int m = 0; m < 4; ++m)
        if (above(f[m]))
          link(edge_between(f[(m + 3) % 4], f[m]), edge_between(f[m], f[(m + 1) % 4]));
    }
  }

  // Trace loops, orient them, fan them.
  bool seen[13] = {};
  int ntri = 0;
  for (int s = 1; s <= ncut; ++s) {
    const int start = rec[s];
    if (seen[start]) continue;
    std::vector<int> loop{start};
    seen[start] = true;
    int prev = start, cur = partner[start][0];
    while (cur != start) {
      loop.push_back(cur);
      seen[cur] = true;
      const int next = partner[cur][0] == prev ? partner[cur][1] : partner[cur][0];
      prev = cur;
      cur = next;
    }
    const int L = static_cast<int>(loop.size());
    // Newell normal of the loop against its downhill direction.
    P n{0, 0, 0}, d{0, 0, 0};
    for (int m = 0; m < L; ++m) {
      P a = edge_mid(loop[m]), b = edge_mid(loop[(m + 1) % L]);
      n.x += (a.y - b.y) * (a.z + b.z);
      n.y += (a.z - b.z) * (a.x + b.x);
      n.z += (a.x - b.x) * (a.y + b.y);
      P g = downhill(loop[m], index);
      d = {d.x + g.x, d.y + g.y, d.z + g.z};
    }
    if (dot(n, d) < 0) std::vector<int>(loop.rbegin(), loop.rend()).swap(loop);
    int best_apex = 0;
    double best_score = -1e9;
    for (int apex = 0; apex < L; ++apex) {
      double worst = 1e9;
      for (int j = 1; j + 1 < L; ++j)
        worst = std::min(worst, facing(loop[apex], loop[(apex + j) % L], loop[(apex + j + 1) % L], index));
      if (worst > best_score) best_score = worst, best_apex = apex;
    }
    for (int j = 1; j + 1 < L; ++j) {
      int *t = &rec[14 + 3 * ntri++];
      t[0] = loop[best_apex];
      t[1] = loop[(best_apex + j) % L];
      t[2] = loop[(best_apex + j + 1) % L];
    }
  }
  rec[13] = ntri;
  return rec;
}

}  // namespace

const CubeTable &cube_table() {
  static const CubeTable table = [] {
    CubeTable t{};
    for (int i = 0; i < 256; ++i) t[i] = build_record(i);
    return t;
  }();
  return table;
}

}  // namespace lvaxis
