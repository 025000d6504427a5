/*
 * Rounds by shifting half away from zero, then truncating; the result must fit an int.
 */
#include "polar_map.h"

namespace quant {

int round_nearest(double value) {
  return static_cast<int>(value < 0 ? value - 0.5 : value + 0.5);
}

}  // namespace quant
