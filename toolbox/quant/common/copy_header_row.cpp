/*
 * Copies the last map row; both pointers are to map starts.
 */
#include <algorithm>

#include "polar_map.h"

namespace quant {

void copy_header_row(const int16_t *src, int16_t *dst) {
  std::copy(src + kHeaderStart, src + kMapWords, dst + kHeaderStart);
}

}  // namespace quant
