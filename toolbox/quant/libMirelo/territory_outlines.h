// Outlines of the three coronary territories drawn over a 64 x 64 bull's-eye.
#pragma once

#include <cstdint>

namespace mirelo {

// Draws the outlines with pixel value `value`; `a` and `b` are the inner
// radii (pixels) of the first and of the other two territories.  Every pixel
// is clipped to the image and every arc is bounded, whatever the radii.
void draw_territories(int16_t *image, int a, int b, int16_t value);

}  // namespace mirelo
