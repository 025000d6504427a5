// Argument addresses of the libQuastrel routines.
#pragma once

#include <algorithm>

namespace quastrel {

// True when the `count` argument addresses from `first` on are all present.
inline bool arguments_present(void *argv[], int first, int count) {
  return std::find(argv + first, argv + first + count, nullptr) == argv + first + count;
}

}  // namespace quastrel
