// lvaxis_idlsub: the long axis of the left ventricle in a cardiac volume.
#include "find_lv_axis.h"
#include "guarded_routine.h"

namespace {

// Sizes the axis finder works with: square slices, at least four slices
// (the last-slice test looks three back) and rows long enough for the 3 x 3
// cavity probe inside the slice border.
bool sizes_allowed(int C, int R, int S) { return C == R && C >= 8 && C <= 1024 && S >= 4 && S <= 1024; }

}  // namespace

GUARDED_CALL_EXTERNAL(lvaxis_idlsub, -1, boundary::standard_error)(int32_t argc, void *argv[]) {
  if (argc != 7) return -1;
  auto *volume = static_cast<int16_t *>(argv[0]);
  const int mode = *static_cast<const int16_t *>(argv[1]);
  const int C = *static_cast<const int16_t *>(argv[2]);
  const int R = *static_cast<const int16_t *>(argv[3]);
  const int S = *static_cast<const int16_t *>(argv[4]);
  auto *io = static_cast<float *>(argv[5]);
  auto *centre_out = static_cast<float *>(argv[6]);
  if (!sizes_allowed(C, R, S)) return -1;

  float angles[3] = {io[0], io[1], io[2]};
  float centre[3];
  const int result = lvaxis::find_lv_axis_call(volume, mode, C, R, S, &angles[0], &angles[1], &angles[2], centre);
  io[0] = angles[0], io[1] = angles[1], io[2] = angles[2];
  if (result == 0)
    for (int i = 0; i < 3; ++i) centre_out[i] = centre[i];
  return result;
}
