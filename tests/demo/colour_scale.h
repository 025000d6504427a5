// The colour pictures of the main job: values through a perceptual colour
// table (dark blue-violet through green to yellow, brightness rising
// steadily), samples outside the map black, and a legend bar with the values
// of its two ends.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace road {

// The table's colour at t in [0, 1].
std::array<uint8_t, 3> perceptual_colour(double t);

// values: width x height samples; inside: the same size, false for samples
// outside the map (drawn black; empty: every sample is inside).  Values run
// from lo to hi over the table; each sample is a scale x scale block; the
// legend bar stands on the right with hi at its top and lo at its bottom.
bool write_colour_png(const std::string &path, const std::vector<int> &values, const std::vector<bool> &inside,
                      int width, int height, int lo, int hi, int scale, std::string &error);

}  // namespace road
