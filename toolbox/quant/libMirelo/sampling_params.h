// Working record of the hybrid sampling, filled from the call's arguments.
#pragma once

#include <cstdint>

namespace mirelo {

struct SamplingParams {
  int slice_count = 0;
  const int16_t *stack = nullptr;
  int apical_rings = 0;   // A + 1
  int samples = 0;        // n
  int row_stride = 64;
  int row_count = 0;
  int sphere_centre = 0;  // c
  int running_max = 0;
  int radius = 0;         // R
  int outer_limit = 0;    // L
  int first_slice = 0;    // f
  int end_slice = 0;      // e
  int study = 0;
  float apical_step = 0;  // (pi/2) / A
  float cx = 0, cy = 0;
  float pixel_size = 0, slice_spacing = 0;
  int16_t time_word = 0;
  int16_t reserved_word = 0;
};

}  // namespace mirelo
