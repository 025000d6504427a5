// The main job's first step: the long axis of the left ventricle in a
// transaxial volume (lvaxis_idlsub), the volume resliced along it (sliceidl)
// and the short-axis stack cut from the result, apex first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "call_external.h"

namespace demo {

struct ShortAxis {
  std::vector<int16_t> stack;  // slices of 64 x 64, apex first
  int slices = 0;
  float angle1 = 0, angle2 = 0, centre[3] = {0, 0, 0};
};

// volume: 64 x 64 x 64 transaxial counts.  The axis finder's console
// diagnostics go to the file log_path.  False (with a message) on failure.
bool short_axis_stack(const callext::Module &daxilo, std::vector<int16_t> volume, int slices,
                      const std::string &log_path, ShortAxis &out);

}  // namespace demo
