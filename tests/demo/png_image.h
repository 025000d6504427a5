// Writes 8-bit grey and RGB pictures as PNG files for the main job's results.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// pixels: width x height grey values, row-major.  Each pixel is drawn as a
// scale x scale block.  Returns false (with errno-style text) on failure; the
// file is written under a temporary name and renamed into place.
bool write_grey_png(const std::string &path, const std::vector<uint8_t> &pixels, int width, int height, int scale,
                    std::string &error);

// rgb: width x height pixels of three bytes, row-major, drawn as they are.
bool write_rgb_png(const std::string &path, const std::vector<uint8_t> &rgb, int width, int height,
                   std::string &error);

}  // namespace demo
