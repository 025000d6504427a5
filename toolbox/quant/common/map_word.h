// Storing real results into 16-bit map words.
#pragma once

#include <cmath>
#include <cstdint>

#include "polar_map.h"

namespace quant {

// round_nearest into a map word.  A value beyond the 16-bit range is held at
// the nearest end (a wrapped word would flip its sign), and a NaN becomes 0,
// so no undefined real is ever turned into an integer.
inline int16_t to_map_word(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 32767.0) return 32767;
  if (value <= -32768.0) return -32768;
  return static_cast<int16_t>(round_nearest(value));
}

}  // namespace quant
