// The axis finder's driver: extraction, then up to three passes of
// iso-surface, wall mid-points and principal axis, giving two angles and the
// ventricle's centre.
#pragma once

#include <cstdint>

#include "vec3.h"

namespace lvaxis {

// Volume of S slices of C x R 16-bit voxels (R = C).  0, or -1 on failure.
int find_lv_axis(int16_t *volume, int mode, int C, int R, int S, float *angle1, float *angle2, float *working_value,
                 float centre[3]);

// find_lv_axis for an exported call: a run-time error or lack of memory
// abandons the call with -1, and whatever it had allocated is released.
int find_lv_axis_call(int16_t *volume, int mode, int C, int R, int S, float *angle1, float *angle2,
                      float *working_value, float centre[3]);

// The driver's two angles (degrees) of a principal direction.
void axis_angles(const vec3 &d, float *angle1, float *angle2);

// Integer points of the digital line from (x0, y0) to (x1, y1), both ends
// included; `points` gets x, y pairs.  Returns the count.
int line_points(int x0, int y0, int x1, int y1, int32_t *points);
// The number of points line_points writes for those ends.
int64_t line_point_count(int64_t x0, int64_t y0, int64_t x1, int64_t y1);

}  // namespace lvaxis
