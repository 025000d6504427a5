/*
 * Loads one study's row and apical ring counts from the header into g and returns an empty text
 * when both fit; on a failed check g has already been overwritten.
 */
#include "normal_compare.h"
#include "normal_limits.h"
#include "polar_map.h"

namespace mirelo {

std::string read_half_geometry(const int16_t *map, int study, HalfGeometry &g) {
  const int base = study == 1 ? 0 : quant::kStudy2HeaderOffset;
  g.rows = quant::header_word(map, base + 2);
  g.apical = quant::header_word(map, base + 3);
  const int max_rows = study == 1 ? quant::kStudy1MaxRows : quant::kStudy2MaxRows;
  const std::string which = study == 1 ? "study 1" : "study 2";
  if (g.rows < 0 || g.rows > max_rows) return which + " row count outside the half";
  if (!quant::level_band_ok(g.rows, g.apical)) return which + " apical ring count outside 0-8";
  return {};
}

}  // namespace mirelo
