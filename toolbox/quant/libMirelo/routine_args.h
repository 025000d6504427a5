// Argument helpers of the libMirelo routines: presence of the argument
// addresses, and polar maps loaded into and stored from working copies so a
// refused call leaves the caller's arrays as they were.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "polar_map.h"

namespace mirelo {

using Map = std::array<int16_t, quant::kMapWords>;

inline bool arguments_present(void *argv[], int count) {
  return std::all_of(argv, argv + count, [](void *p) { return p != nullptr; });
}

inline Map load_map(const void *address) {
  Map m;
  std::copy_n(static_cast<const int16_t *>(address), m.size(), m.begin());
  return m;
}

inline void store_map(const Map &m, void *address) {
  std::copy(m.begin(), m.end(), static_cast<int16_t *>(address));
}

}  // namespace mirelo
