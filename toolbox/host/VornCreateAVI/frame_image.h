#pragma once

#include <cstdint>
#include <vector>

#include "avifile.h"

namespace vornavi {

// A bottom-up 24-bit DIB of the caller's frame: row r of the data becomes
// row r of the bitmap (the first row is the bottom of the picture), red,
// green, blue become blue, green, red, and each row is padded with zeros to
// a multiple of 4 bytes.
struct FrameImage {
  avi::BITMAPINFOHEADER header{};
  std::vector<uint8_t> pixels;
};

// Throws std::bad_alloc when the memory cannot be had.
void make_frame_image(const uint8_t *rgb, int width, int height, FrameImage &image);

}  // namespace vornavi
