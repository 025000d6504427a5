// What the keeper program (keeper_main.cpp) writes into its report pipe for
// the process that started it (spawn_child.cpp), in this order: Started or
// Failed, then (after Started) Ended.  Both ends are built from this tree.
#pragma once

#include <cstdint>

namespace proc::detail {

struct KeeperReport {
  enum Kind : std::int32_t { Started = 1, Failed = 2, Ended = 3 };
  std::int32_t kind = 0;
  std::int32_t value = 0;  // the program's pid; the errno of the failed step; its wait status
};

}  // namespace proc::detail
