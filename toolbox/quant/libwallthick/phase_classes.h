// Signing the thickening by the dominant phase, and the thickening classes.
#pragma once

#include <cstdint>

#include "gated_frames.h"

namespace wallthick {

// Start (0, 10, ..., 350) of the 10-degree phase bin that holds most of
// frame 0's pixels above half its maximum; the first bin wins ties.  Only
// used pixels with a phase in 0..359 count.
int dominant_phase(const int16_t *frame0, const int16_t *phase, const Geometry &geo);

// True when phase lies more than 90 and less than 270 degrees from c.
bool out_of_step(int phase, int c);

// Class of a signed thickening (times 1000): 1000, 950, 900, 800, 650 or 250.
int16_t thickening_class(int t);

// Negates the thickening of out-of-step pixels, writes the classes and their
// header row (word 16 = largest class).
void classify(const int16_t *frame0, const int16_t *phase, int16_t *thick, int16_t *classes, const Geometry &geo);

}  // namespace wallthick
