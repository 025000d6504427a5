/*
 * Rounds up to a 32-bit integer, clamping values outside its range and turning NaN into 0.
 */
#include <cmath>
#include <cstdint>

#include "numerics.h"

namespace lvaxis {

int32_t iceil(double x) {
  const double c = std::ceil(x);
  if (std::isnan(c)) return 0;
  if (c >= 2147483647.0) return INT32_MAX;
  if (c <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(c);
}

}  // namespace lvaxis
