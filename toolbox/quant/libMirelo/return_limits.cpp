// return_limits: writes the normal limits of a record into the used rows of
// both study halves of a map (limits times 100, negative), for display.
#include <string>

#include "guarded_routine.h"
#include "idl_runtime.h"
#include "normal_compare.h"
#include "normal_limits.h"
#include "polar_map.h"
#include "routine_args.h"

GUARDED_CALL_EXTERNAL(return_limits, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace mirelo;
  if (argc != 3) return -1;
  if (!arguments_present(argv, 3)) {
    idl::message("return_limits: missing argument");
    return -1;
  }
  auto *map = static_cast<int16_t *>(argv[0]);
  const auto *record = static_cast<const int16_t *>(argv[1]);
  const int table_flag = *static_cast<const int16_t *>(argv[2]);

  HalfGeometry halves[2];
  for (int study = 1; study <= 2; ++study)
    if (std::string why = read_half_geometry(map, study, halves[study - 1]); !why.empty()) {
      idl::message(("return_limits: " + why).c_str());
      return -1;
    }
  const quant::LimitProfiles profiles = quant::read_limit_profiles(record);
  for (int kind = 0; kind <= 1; ++kind) {
    const HalfGeometry &g = halves[kind];
    int16_t *half = map + (kind == 0 ? 0 : quant::kStudy2Origin);
    for (int row = 0; row < g.rows; ++row) {
      const int level = quant::level_band(row, g.apical, g.rows);
      for (int c = 0; c < quant::kLimitColumns; ++c) {
        // Profile values are at most 327.67, so the truncated word fits.
        const float limit = quant::limit_value(kind, level, c, profiles, table_flag);
        half[row * quant::kMapSide + c] = static_cast<int16_t>(static_cast<int>(limit * 100.0f));
      }
    }
  }
  return 0;
}
