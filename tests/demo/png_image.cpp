#include "png_image.h"

#include <png.h>

#include <cstdio>

namespace demo {

bool write_grey_png(const std::string &path, const std::vector<uint8_t> &pixels, int width, int height, int scale,
                    std::string &error) {
  const std::string temp = path + ".part";
  FILE *fp = std::fopen(temp.c_str(), "wb");
  if (!fp) {
    error = "cannot create " + temp;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    std::remove(temp.c_str());
    error = "cannot write " + path;
    return false;
  }
  const int w = width * scale, h = height * scale;
  png_init_io(png, fp);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(w);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) row[x] = pixels[(y / scale) * width + x / scale];
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(fp) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace demo
