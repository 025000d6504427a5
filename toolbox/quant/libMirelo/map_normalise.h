// Steps shared by reverse and pet_norm: bringing the two study halves of a
// polar map onto a common scale and subtracting them.
#pragma once

#include <cstdint>
#include <string>

#include "polar_map.h"
#include "routine_args.h"

namespace mirelo {

// Word `w` of the given study's header words (study 2 lies 18 words later).
inline int geometry_word(const int16_t *map, int study, int w) {
  return quant::header_word(map, w + (study == 1 ? 0 : quant::kStudy2HeaderOffset));
}

// Checks the row counts, apical ring counts and samples per row of both halves
// against what the normalisation steps index with.  Empty when they hold.
std::string check_map_pair(const int16_t *map);

// Resamples study 2's slice rows to study 1's slice-row count, keeping study
// 2's total count.  `work` receives the new rows.  False when the rescaled
// counts do not fit 16 bits (nothing of `map` is changed then).
bool match_rows(int16_t *map, int16_t *work);

// Position of the highest 5 x 5 mean of study 1 (geometry from `header`), and
// the normalisation factors there written to `header`'s words 15 and 33.
void find_reference_max(const int16_t *map, int16_t *header, int &row, int &column);

// 100000 / value, the factor word for a reference value; 100 (scale 1.0)
// for 0, where the factor is undefined.
int16_t factor_word(int value);

// Scales study 1 and study 2 by `factors`' words 15 and 33.
void scale_halves(int16_t *map, const int16_t *factors);

// target's first half = study 2 minus study 1.
void difference_map(const int16_t *map, int16_t *target);

// target's first half = study 1 minus the decay-weighted study 2.
void decay_subtract(const int16_t *map, int16_t *target);

}  // namespace mirelo
