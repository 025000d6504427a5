#include "map_pictures.h"

#include <algorithm>

#include "png_image.h"

namespace road {

namespace {

uint8_t grey(int v, int lo, int hi) {
  if (hi <= lo) return 0;
  const int g = (std::clamp(v, lo, hi) - lo) * 255 / (hi - lo);
  return static_cast<uint8_t>(g);
}

}  // namespace

bool write_map_png(const std::string &path, const std::vector<int16_t> &map, int first_row, int rows, int cols,
                   int lo, int hi, int scale, std::string &error) {
  if (rows <= 0 || cols <= 0 || first_row < 0 || first_row + rows > 64 || cols > 64 || map.size() < 4096) {
    error = "no map rows to draw for " + path;
    return false;
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) pixels[r * cols + c] = grey(map[(first_row + r) * 64 + c], lo, hi);
  return demo::write_grey_png(path, pixels, cols, rows, scale, error);
}

bool write_image_png(const std::string &path, const std::vector<int16_t> &image, int lo, int hi, std::string &error) {
  if (image.size() < 4096) {
    error = "no image to draw for " + path;
    return false;
  }
  std::vector<uint8_t> pixels(4096);
  for (int i = 0; i < 4096; ++i) pixels[i] = grey(image[i], lo, hi);
  return demo::write_grey_png(path, pixels, 64, 64, 6, error);
}

}  // namespace road
