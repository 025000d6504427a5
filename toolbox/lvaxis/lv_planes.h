// Left-ventricle extraction: byte planes of N x N pixels per slice
// (plane[row][column]), their boxes, morphology and region labels.
#pragma once

#include <cstdint>
#include <vector>

namespace lvaxis {

// Rows r0..r1 and columns c0..c1 holding non-zero pixels, searched in the
// interior 1..N-2; an empty slice gives r0 = c0 = N-1, r1 = c1 = 0.
struct Box {
  int r0, r1, c0, c1;
};

Box slice_bbox(uint8_t ***planes, int N, int slice);
// Adds each slice's byte sum to sums[slice]; returns the slice with the
// largest sum (first on ties).
int max_sum_slice(uint8_t ***planes, int S, int N, std::vector<double> &sums);
// Among slices whose sum exceeds half of sums[reference], the one whose box
// has the largest area (first on ties); reference when none qualifies.
int max_area_slice(uint8_t ***planes, int S, int N, const std::vector<double> &sums, int reference, Box *box);

// The side x side structuring element of 255s.
std::vector<uint8_t> square_element(int side);
// Erosion and dilation by a side x side block anchored at its first pixel.
void erode(uint8_t **plane, int rows, int cols, const std::vector<uint8_t> &element, int side);
void dilate(uint8_t **plane, int rows, int cols, const std::vector<uint8_t> &element, int side);

// 8-connected regions of the non-zero pixels inside the box: labels[row * N +
// column] = 1..count in raster order of each region's first pixel, 0 elsewhere.
void label_regions(uint8_t **plane, int N, const Box &box, std::vector<int32_t> &labels, int *count);

// Fills the mask planes (zero on entry) with the extracted ventricle.  The
// volume's negative voxels are set to 0.
void extract_lv(int16_t *volume, int mode, const int *C, const int *R, const int *S, uint8_t ***mask, float *threshold,
                int *mid_slice, float *working_value);

}  // namespace lvaxis
