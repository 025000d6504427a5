// The generated marching-cubes table: exact cut edges, triangles on exactly
// those edges, every triangle facing the below-threshold side.  That cubes
// fit together into closed surfaces is checked in iso_surface_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "cube_table.h"

using namespace lvaxis;

namespace {

std::array<double, 3> corner(int c) { return {double(cube_corner[c][0]), double(cube_corner[c][1]), double(cube_corner[c][2])}; }

std::array<double, 3> edge_mid(int e) {
  auto a = corner(cube_edge[e][0]), b = corner(cube_edge[e][1]);
  return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
}

std::set<int> cut_edges(const CubeRecord &r) { return std::set<int>(r.begin() + 1, r.begin() + 1 + r[0]); }

std::vector<std::array<int, 3>> triangles(const CubeRecord &r) {
  std::vector<std::array<int, 3>> t;
  for (int i = 0; i < r[13]; ++i) t.push_back({r[14 + 3 * i], r[15 + 3 * i], r[16 + 3 * i]});
  return t;
}

}  // namespace

TEST(CubeTable, EveryRecordIsExactAndFacesDownhill) {
  const CubeTable &table = cube_table();
  EXPECT_EQ(table[0][0], 0);
  EXPECT_EQ(table[0][13], 0);
  EXPECT_EQ(table[255][0], 0);
  EXPECT_EQ(table[255][13], 0);
  for (int index = 0; index < 256; ++index) {
    const CubeRecord &r = table[index];
    std::set<int> expected;
    for (int e = 1; e <= 12; ++e)
      if (((index >> cube_edge[e][0]) & 1) != ((index >> cube_edge[e][1]) & 1)) expected.insert(e);
    ASSERT_EQ(cut_edges(r), expected) << "record " << index;
    for (int s = 1 + r[0]; s <= 12; ++s) EXPECT_EQ(r[s], 0);
    ASSERT_LE(r[13], 10);
    std::set<int> used;
    for (const auto &t : triangles(r)) {
      used.insert(t.begin(), t.end());
      // Normal of the triangle at edge mid-points against the direction from
      // each edge's above corner to its below corner.
      auto p0 = edge_mid(t[0]), p1 = edge_mid(t[1]), p2 = edge_mid(t[2]);
      std::array<double, 3> u{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      std::array<double, 3> v{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
      std::array<double, 3> n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      double facing = 0;
      for (int e : t) {
        const int a = cube_edge[e][0], b = cube_edge[e][1];
        const int hi = ((index >> a) & 1) ? a : b, lo = hi == a ? b : a;
        for (int ax = 0; ax < 3; ++ax) facing += n[ax] * (corner(lo)[ax] - corner(hi)[ax]);
      }
      EXPECT_GT(facing, 0) << "record " << index;
    }
    EXPECT_EQ(used, expected) << "record " << index;
  }
}

TEST(CubeTable, TellingRows) {
  const CubeTable &table = cube_table();
  EXPECT_EQ(cut_edges(table[1]), (std::set<int>{1, 4, 9}));
  ASSERT_EQ(table[1][13], 1);
  EXPECT_EQ(cut_edges(table[3]), (std::set<int>{2, 4, 9, 10}));
  EXPECT_EQ(table[3][13], 2);
  EXPECT_EQ(cut_edges(table[6]), (std::set<int>{1, 3, 10, 12}));
  EXPECT_EQ(cut_edges(table[15]), (std::set<int>{9, 10, 11, 12}));
  EXPECT_EQ(table[15][13], 2);
  EXPECT_EQ(cut_edges(table[60]), (std::set<int>{2, 4, 6, 8, 9, 10, 11, 12}));
  EXPECT_EQ(table[60][13], 4);
  EXPECT_EQ(cut_edges(table[91]), (std::set<int>{2, 3, 5, 6, 7, 8, 10, 11, 12}));
  EXPECT_EQ(cut_edges(table[254]), (std::set<int>{1, 4, 9}));
  // One corner cut off, and its complement facing the other way.
  auto t1 = triangles(table[1])[0], t254 = triangles(table[254])[0];
  EXPECT_EQ(std::set<int>(t1.begin(), t1.end()), std::set<int>(t254.begin(), t254.end()));
  // (1, 4, 9) and (4, 1, 9) are the two orientations: one is a rotation of the other reversed.
  auto rotate_to = [](std::array<int, 3> t, int first) {
    while (t[0] != first) t = {t[1], t[2], t[0]};
    return t;
  };
  EXPECT_EQ(rotate_to(t1, 1), (std::array<int, 3>{1, 4, 9}));
  EXPECT_EQ(rotate_to(t254, 4), (std::array<int, 3>{4, 1, 9}));
}

TEST(CubeTable, TriangleCounts) {
  // The records with five corners above whose three below corners lie
  // pairwise apart have their boundary in two loops (three and six points):
  // a cap and a hexagon, five triangles.  Every other count is fixed by the
  // corner configuration alone.
  const int joined[8] = {91, 94, 122, 167, 173, 181, 218, 229};
  std::map<int, int> counts;
  for (int index = 0; index < 256; ++index) {
    if (std::find(std::begin(joined), std::end(joined), index) != std::end(joined)) {
      EXPECT_EQ(cube_table()[index][0], 9);
      EXPECT_EQ(cube_table()[index][13], 5) << index;
      continue;
    }
    ++counts[cube_table()[index][13]];
  }
  EXPECT_EQ(counts, (std::map<int, int>{{0, 2}, {1, 16}, {2, 50}, {3, 80}, {4, 76}, {5, 24}}));
}
