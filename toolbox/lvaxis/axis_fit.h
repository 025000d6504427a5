// From the iso-surface to the long axis: wall mid-points from facing facets,
// the chain of nodes through them, its re-formation, and their principal axis.
#pragma once

#include <cstdint>
#include <vector>

#include "box_grid.h"
#include "iso_surface.h"
#include "vec3.h"

namespace lvaxis {

// The surface's facets: vertices a, b, c, unit normal n (pointing towards
// lower values; zero for a degenerate facet) and the raw normal's length m.
struct Facets {
  std::vector<vec3> a, b, c, n;
  std::vector<float> m;
  int size() const { return static_cast<int>(a.size()); }
};

// Wall mid-point fields.
enum WallField { kWallX = 0, kWallY, kWallZ, kWallFrom, kWallGap, kWallMet, kWallState, kWallFields };

// The facets' bounding boxes, each widened by pad.
void facet_boxes(const Facets &facets, float pad, std::vector<vec3> &lo, std::vector<vec3> &hi);
// Searches along rays and segments find their facets through a grid over
// the facets' boxes widened by kGridPad, far beyond the rounding of a hit
// point, so that they meet exactly the facets a test of every facet meets.
constexpr float kGridPad = 0.01f;
BoxGrid facet_grid(const Facets &facets);

vec3 facet_normal(const vec3 &v0, const vec3 &v1, const vec3 &v2, float *magnitude);
Facets make_facets(const SurfaceStore &store);

// Ray casting from every facet along its normal; wall mid-points go into
// rows 0..k-1 of `walls` (7 values each, as many rows as facets).  Then the
// chain fit and its re-formation.  0 success, 1 too few wall mid-points,
// 2 or 3 the chain fit's failure, below 0 the re-formation's.
int anorm5(const SurfaceStore &store, float **walls, int *nodes, int *nwalls);

// Chain of nodes through the wall mid-points (rows of `walls`), written top
// end first into bfit (rows of three values; *count is its capacity on entry).
int NEWFIT(float **walls, int n, const Facets &facets, float **bfit, int *count);

// For every point, the number of other points closer than 2 (the density
// the chain fit keeps its points by).
std::vector<int> close_counts(const std::vector<vec3> &points);

// Moves every node towards the middle of the surface's cross-section.
int reform(float **nodes, const int *count, const Facets &facets);

// Centroid and unit principal direction of the selected wall mid-points;
// false when no point is selected.
bool principal_axis(float **walls, int count, vec3 *centroid, vec3 *direction);

}  // namespace lvaxis
