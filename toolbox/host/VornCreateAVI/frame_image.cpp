/*
 * Builds the header and pixel bytes of a 24-bit bitmap from packed RGB, one row at a time, with
 * one stride behind both.
 */
#include "frame_image.h"

#include <cstddef>

namespace vornavi {

void make_frame_image(const uint8_t *rgb, int width, int height, FrameImage &image) {
  // Rounds the row up to whole 32-bit words: width 3 is 72 bits, (72 + 31) / 32 = 3 words, 12
  // bytes.
  const size_t stride = ((24u * static_cast<size_t>(width) + 31) / 32) * 4;
  image.header = {};
  image.header.biSize = 40;
  image.header.biWidth = width;
  image.header.biHeight = height;
  image.header.biPlanes = 1;
  image.header.biBitCount = 24;
  image.header.biCompression = 0;
  image.header.biSizeImage = static_cast<uint32_t>(stride * static_cast<size_t>(height));
  // Short of memory this throws, and the routine's guard fails the call.
  image.pixels.assign(stride * static_cast<size_t>(height), 0);
  for (int r = 0; r < height; ++r) {
    const uint8_t *in = rgb + static_cast<size_t>(r) * width * 3;
    uint8_t *out = image.pixels.data() + static_cast<size_t>(r) * stride;
    for (int x = 0; x < width; ++x) {
      out[3 * x] = in[3 * x + 2];
      out[3 * x + 1] = in[3 * x + 1];
      out[3 * x + 2] = in[3 * x];
    }
  }
}

}  // namespace vornavi
