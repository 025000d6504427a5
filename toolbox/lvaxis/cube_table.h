// The marching-cubes case table, built once from the cube's corner and edge
// numbering.
//
// Corners 0..7 of cube (i, j, k): (i,j,k) (i+1,j,k) (i+1,j+1,k) (i,j+1,k) and
// the same at k+1; a corner's bit (1 << corner) is set in the cube index when
// its value is at or above the threshold.  Edges 1..12 run from their first to
// their second corner: 0-1, 1-2, 3-2, 0-3, 4-5, 5-6, 7-6, 4-7, 0-4, 1-5, 3-7, 2-6.
#pragma once

#include <array>
#include <cstdint>

namespace lvaxis {

// Record layout: [0] number of cut edges, [1..12] the cut edges (ascending,
// then 0), [13] number of triangles, [14..43] three edge numbers per
// triangle, [44..52] unused.
using CubeRecord = std::array<int32_t, 53>;
using CubeTable = std::array<CubeRecord, 256>;

const CubeTable &cube_table();

// Corner positions (0/1 offsets) and edge corner pairs, indexed as above.
extern const int cube_corner[8][3];
extern const int cube_edge[13][2];  // row 0 unused

}  // namespace lvaxis
