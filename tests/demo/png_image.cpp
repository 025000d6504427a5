/*
 * Encodes pictures row by row with libpng. The two public functions differ only in the callback
 * that fills a row; write_png owns the file, the row buffer and the rename, and encode_png holds
 * just the libpng calls. The split keeps the objects with destructors in write_png's frame, which
 * a libpng error jump never leaves.
 */
#include "png_image.h"

#include <png.h>

#include <cstdio>
#include <functional>

namespace demo {

namespace {

// libpng reports errors by longjmp: this part holds no object that a jump
// would skip the destructor of, and only plain values live across setjmp.
bool encode_png(FILE *fp, int w, int h, int channels, const std::function<void(int, std::vector<uint8_t> &)> &fill_row,
                std::vector<uint8_t> &row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // setjmp returns 0 at first; a later libpng error comes back here with another value and takes
  // the same way out as a failed creation. The destroy call copes with null pointers.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, w, h, 8, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    fill_row(y, row);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes a w x h picture whose rows fill_row makes (channels bytes a pixel).
bool write_png(const std::string &path, int w, int h, int channels,
               const std::function<void(int, std::vector<uint8_t> &)> &fill_row, std::string &error) {
  const std::string temp = path + ".part";
  FILE *fp = std::fopen(temp.c_str(), "wb");
  if (!fp) {
    error = "cannot create " + temp;
    return false;
  }
  // One buffer serves all rows, so fill_row must overwrite the whole of it each time.
  std::vector<uint8_t> row(static_cast<size_t>(w) * channels);
  const bool encoded = encode_png(fp, w, h, channels, fill_row, row);
  // The order counts: fclose runs first whatever the encoder returned and reports buffered data
  // that could not be written, and the rename happens only if both succeeded. After a failure an
  // older picture at path is still there.
  if (std::fclose(fp) != 0 || !encoded || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

bool write_grey_png(const std::string &path, const std::vector<uint8_t> &pixels, int width, int height, int scale,
                    std::string &error) {
  const int w = width * scale;
  return write_png(path, w, height * scale, 1,
                   [&](int y, std::vector<uint8_t> &row) {
                     // Repeats each source pixel scale times both ways: with scale 3, output
                     // column 7 shows pixel 2. The caller must supply width x height values.
                     for (int x = 0; x < w; ++x) row[x] = pixels[(y / scale) * width + x / scale];
                   },
                   error);
}

bool write_rgb_png(const std::string &path, const std::vector<uint8_t> &rgb, int width, int height,
                   std::string &error) {
  if (rgb.size() < static_cast<size_t>(width) * height * 3) {
    error = "no pixels for " + path;
    return false;
  }
  return write_png(path, width, height, 3,
                   [&](int y, std::vector<uint8_t> &row) {
                     std::copy(rgb.begin() + static_cast<std::ptrdiff_t>(y) * width * 3,
                               rgb.begin() + static_cast<std::ptrdiff_t>(y + 1) * width * 3, row.begin());
                   },
                   error);
}

}  // namespace demo
