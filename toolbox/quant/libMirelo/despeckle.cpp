/*
 * Restores from source the key-valued pixels of target that stand too isolated: first those
 * outside any run of three along their wrapped row, then those with no key pixel directly above or
 * below.
 */
#include "normal_compare.h"
#include "normal_limits.h"
#include "polar_map.h"

namespace mirelo {
namespace {

int wrap40(int c) { return (c + quant::kLimitColumns) % quant::kLimitColumns; }

}  // namespace

void despeckle(const int16_t *source, int16_t *target, int16_t key, int rows) {
  constexpr int stride = quant::kMapSide;
  for (int k = 0; k < rows; ++k) {
    int16_t *row = target + k * stride;
    auto is_key = [&](int c) { return row[wrap40(c)] == key; };
    for (int c = 0; c < quant::kLimitColumns; ++c) {
      if (row[c] != key) continue;
      const bool in_run = (is_key(c - 2) && is_key(c - 1)) || (is_key(c - 1) && is_key(c + 1)) ||
                          (is_key(c + 1) && is_key(c + 2));
      if (!in_run) row[c] = source[k * stride + c];
    }
  }
  // Rows 0 and rows - 1 lack one vertical neighbour, so they are skipped.
  for (int k = 1; k < rows - 1; ++k)
    for (int c = 0; c < quant::kLimitColumns; ++c) {
      const int at = k * stride + c;
      if (target[at] == key && target[at - stride] != key && target[at + stride] != key) target[at] = source[at];
    }
}

}  // namespace mirelo
