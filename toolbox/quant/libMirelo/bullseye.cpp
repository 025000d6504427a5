/*
 * Paints half of a polar map as concentric rings through per-pixel distance and angle lookups. The
 * constructor picks a study's rows and header words, and check() and check_lookups() test the
 * bounds that painting relies on but does not test itself.
 */
#include "bullseye.h"

#include <algorithm>

#include "polar_map.h"

namespace mirelo {

using quant::kMapSide;
using quant::kMapWords;

BullseyeHalf::BullseyeHalf(const int16_t *polar_map, int study_number)
    : map(polar_map),
      values(polar_map + (study_number == 1 ? 0 : quant::kStudy2Origin)),
      study(study_number == 1 ? 1 : 2) {
  rows = word(2);
  apical = word(3);
  samples = word(4);
}

int BullseyeHalf::word(int w) const {
  // Study 2 keeps the same words 18 further on, so its word 2 is header word 20.
  return quant::header_word(map, w + (study == 1 ? 0 : quant::kStudy2HeaderOffset));
}

std::string BullseyeHalf::check() const {
  const int max_rows = study == 1 ? quant::kStudy1MaxRows : quant::kStudy2MaxRows;
  if (rows < 1 || rows > max_rows) return "row count must be 1 to " + std::to_string(max_rows);
  if (samples < 1 || samples > kMapSide) return "samples per row must be 1 to 64";
  return {};
}

double BullseyeHalf::scale_to_maximum() const {
  // Starting at 0 means a half without positive values gets the scale 1.0, avoiding a division by
  // zero.
  int largest = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < samples; ++c) largest = std::max<int>(largest, values[r * kMapSide + c]);
  return largest > 0 ? static_cast<double>(quant::header_word(map, 16)) / largest : 1.0;
}

std::string check_lookups(const int16_t *angle, const int16_t *distance, int samples, int outermost) {
  for (int p = 0; p < kMapWords; ++p) {
    if (distance[p] < 0) return "distance lookup holds a negative distance";
    // Pixels beyond the outermost radius are never painted, so their angle may hold anything.
    if (distance[p] <= outermost && (angle[p] < 0 || angle[p] >= samples))
      return "angle lookup names a column outside the samples per row";
  }
  return {};
}

void paint_bullseye(const std::vector<int> &radii, const BullseyeHalf &half, int16_t *image, const int16_t *distance,
                    const int16_t *angle, double s) {
  for (int p = 0; p < kMapWords; ++p) {
    // Finds the first radius not below the distance, so radii must ascend. With radii 10 and 20,
    // distance 10 takes row 0, 11 takes row 1, and 21 leaves the pixel as it was.
    const auto ring = std::lower_bound(radii.begin(), radii.end(), static_cast<int>(distance[p]));
    if (ring == radii.end()) continue;
    const int i = static_cast<int>(ring - radii.begin());
    image[p] = static_cast<int16_t>(static_cast<int>(s * half.values[i * kMapSide + angle[p]] + 0.5));
  }
}

}  // namespace mirelo
