// polar_dw: distance-weighted bull's-eye of one study half, every ring equally
// wide, with the outlines of the three coronary territories on request.
#include <string>
#include <vector>

#include "bullseye.h"
#include "guarded_routine.h"
#include "idl_runtime.h"
#include "polar_map.h"
#include "routine_args.h"
#include "territory_outlines.h"

namespace {

int refuse(const std::string &why) {
  idl::message(("polar_dw: " + why + ".").c_str());
  return -1;
}

}  // namespace

GUARDED_CALL_EXTERNAL(polar_dw, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace mirelo;
  if (argc != 7) return -1;
  if (!arguments_present(argv, 7)) return refuse("missing argument");
  const auto *map = static_cast<const int16_t *>(argv[0]);
  auto *image = static_cast<int16_t *>(argv[1]);
  const int study = *static_cast<const int16_t *>(argv[2]);
  const bool outlines = *static_cast<const int16_t *>(argv[3]) != 0;
  const auto *angle = static_cast<const int16_t *>(argv[4]);
  const auto *distance = static_cast<const int16_t *>(argv[5]);
  const bool scale = *static_cast<const int16_t *>(argv[6]) == 0;
  if (study != 1 && study != 2) return 0;  // no such study: nothing to paint

  const BullseyeHalf half(map, study);
  if (std::string why = half.check(); !why.empty()) return refuse(why);
  // Equally wide rings; the outermost reaches the image edge (320 tenths).
  std::vector<int> radii(half.rows);
  for (int i = 0; i < half.rows; ++i) radii[i] = quant::round_nearest((i + 1) * (64 / 0.2) / half.rows);
  if (std::string why = check_lookups(angle, distance, half.samples, radii.back()); !why.empty()) return refuse(why);

  paint_bullseye(radii, half, image, distance, angle, scale ? half.scale_to_maximum() : 1.0);
  if (outlines)
    draw_territories(image, quant::round_nearest(4.0 * 32 / half.rows), quant::round_nearest(8.0 * 32 / half.rows),
                     quant::header_word(map, 16));
  return 0;
}
