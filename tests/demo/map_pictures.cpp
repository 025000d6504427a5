/*
 * Cuts the wanted samples out of 64 x 64 maps and images and passes them on as grey or coloured
 * PNG pictures. The grey functions scale values to bytes here; the colour ones pass on the raw
 * values with lo and hi, since write_colour_png does the scaling and draws the legend.
 */
#include "map_pictures.h"

#include <algorithm>

#include "colour_scale.h"
#include "png_image.h"

namespace road {

namespace {

uint8_t grey(int v, int lo, int hi) {
  if (hi <= lo) return 0;
  // The division drops the fraction: 50 between 0 and 200 gives 63. An empty range has already
  // returned black, which also keeps the divisor above zero.
  const int g = (std::clamp(v, lo, hi) - lo) * 255 / (hi - lo);
  return static_cast<uint8_t>(g);
}

}  // namespace

bool write_map_png(const std::string &path, const std::vector<int16_t> &map, int first_row, int rows, int cols,
                   int lo, int hi, int scale, std::string &error) {
  // Rows in map are 64 samples apart whatever cols is, so the bounds are checked against the full
  // 64 x 64 grid.
  if (rows <= 0 || cols <= 0 || first_row < 0 || first_row + rows > 64 || cols > 64 || map.size() < 4096) {
    error = "no map rows to draw for " + path;
    return false;
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(rows) * cols);
  // Packs the part without gaps: with first_row 32, output sample (0, 5) comes from map[2053].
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

bool write_map_colour_png(const std::string &path, const std::vector<int16_t> &map, int first_row, int rows, int cols,
                          int lo, int hi, int scale, std::string &error) {
  if (rows <= 0 || cols <= 0 || first_row < 0 || first_row + rows > 64 || cols > 64 || map.size() < 4096) {
    error = "no map rows to draw for " + path;
    return false;
  }
  std::vector<int> values(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) values[r * cols + c] = map[(first_row + r) * 64 + c];
  return write_colour_png(path, values, {}, cols, rows, lo, hi, scale, error);
}

bool write_image_colour_png(const std::string &path, const std::vector<int16_t> &image,
                            const std::vector<bool> &inside, int lo, int hi, std::string &error) {
  if (image.size() < 4096) {
    error = "no image to draw for " + path;
    return false;
  }
  // Samples past the first 4096 are left out; a mask that is not empty must hold at least 4096
  // entries or write_colour_png refuses it.
  return write_colour_png(path, std::vector<int>(image.begin(), image.begin() + 4096), inside, 64, 64, lo, hi, 6,
                          error);
}

std::string colour_name(const std::string &name) {
  const size_t dot = name.rfind('.');
  // Cuts at the last dot of the whole string, so pass a name that has an extension; without any
  // dot the ending is simply added.
  return (dot == std::string::npos ? name : name.substr(0, dot)) + "_colour.png";
}

}  // namespace road
