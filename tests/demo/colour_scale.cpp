/*
 * Draws integer samples as an RGB picture through a fitted colour table. write_colour_png checks
 * the sizes, lays out the map area and a legend to its right on one Canvas, paints the samples as
 * blocks, then hands the finished bytes to demo::write_rgb_png. The samples and the legend bar
 * both take their colours from perceptual_colour, so a change to the fit shows in both alike.
 */
#include "colour_scale.h"

#include <algorithm>
#include <cmath>

#include "png_image.h"

namespace road {

namespace {

// Polynomial fit of the perceptually uniform table, one per channel.
constexpr double kFit[3][7] = {
    {0.2777273272234177, 0.1050930431085774, -0.3308618287255563, -4.634230498983486, 6.228269936347081,
     4.776384997670288, -5.435455855934631},
    {0.005407344544966578, 1.404613529898575, 0.214847559468213, -5.799100973351585, 14.17993336680509,
     -13.74514537774601, 4.645852612178535},
    {0.3340998053353061, 1.384590162594685, 0.09509516302823659, -19.33244095627987, 56.69055260068105,
     -65.35303263337234, 26.3124352495832}};

// 3 x 5 digits and the minus sign for the legend's numbers.
constexpr const char *kGlyphs[11] = {"111101101101111", "010110010010111", "111001111100111", "111001111001111",
                                     "101101111001001", "111100111001111", "111100111101111", "111001001001001",
                                     "111101111101111", "111101111001111", "000000111000000"};

// Row-major RGB buffer, three bytes a pixel, black at the start. Drawing goes through put, which
// drops pixels outside the picture, so block and number may run over an edge.
class Canvas {
 public:
  Canvas(int w, int h) : w_(w), h_(h), rgb_(static_cast<size_t>(w) * h * 3, 0) {}
  void put(int x, int y, std::array<uint8_t, 3> c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    std::copy(c.begin(), c.end(), rgb_.begin() + (static_cast<size_t>(y) * w_ + x) * 3);
  }
  void block(int x, int y, int size, std::array<uint8_t, 3> c) {
    for (int dy = 0; dy < size; ++dy)
      for (int dx = 0; dx < size; ++dx) put(x + dx, y + dy, c);
  }
  // A number in white, each glyph dot a 2 x 2 block.
  void number(int x, int y, int value) {
    const std::string text = std::to_string(value);
    // A glyph string holds 5 rows of 3 dots, so dot (r, c) is character 3r + c; the minus sign
    // sits at entry 10, after the ten digits.
    for (char ch : text) {
      const char *g = kGlyphs[ch == '-' ? 10 : ch - '0'];
      for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
          if (g[r * 3 + c] == '1') block(x + 2 * c, y + 2 * r, 2, {255, 255, 255});
      // Six pixels of glyph and two of space; write_colour_png reserves the same 8 pixels per
      // character in its canvas width.
      x += 8;
    }
  }
  int width() const { return w_; }
  int height() const { return h_; }
  const std::vector<uint8_t> &rgb() const { return rgb_; }

 private:
  int w_, h_;
  std::vector<uint8_t> rgb_;
};

}  // namespace

std::array<uint8_t, 3> perceptual_colour(double t) {
  t = std::clamp(t, 0.0, 1.0);
  std::array<uint8_t, 3> c{};
  for (int ch = 0; ch < 3; ++ch) {
    double v = 0;
    // Horner's scheme from the highest power down, so kFit[ch][0] is the channel's value at t = 0:
    // there the three channels round to 71, 1 and 85.
    for (int k = 6; k >= 0; --k) v = v * t + kFit[ch][k];
    c[ch] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  }
  return c;
}

bool write_colour_png(const std::string &path, const std::vector<int> &values, const std::vector<bool> &inside,
                      int width, int height, int lo, int hi, int scale, std::string &error) {
  if (width <= 0 || height <= 0 || scale <= 0 || values.size() < static_cast<size_t>(width) * height ||
      (!inside.empty() && inside.size() < values.size())) {
    error = "no samples to draw for " + path;
    return false;
  }
  const int digits = static_cast<int>(std::max(std::to_string(lo).size(), std::to_string(hi).size()));
  const int map_h = height * scale, bar_w = 16, gap = 8;
  // A low map still gets 60 rows, enough for the two 10-row numbers and the bar between them,
  // which then covers rows 12 to 47.
  const int picture_h = std::max(map_h, 60);
  Canvas canvas(width * scale + gap + bar_w + 4 + 8 * digits, picture_h);
  // With hi <= lo the divisor becomes 1: values up to lo get the first colour, values from lo + 1
  // on the last.
  const double span = hi > lo ? hi - lo : 1;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      const size_t i = static_cast<size_t>(r) * width + c;
      if (!inside.empty() && !inside[i]) continue;  // outside the map: black
      canvas.block(c * scale, r * scale, scale, perceptual_colour((values[i] - lo) / span));
    }
  // The legend: hi at the top, lo at the bottom, its numbers beside it.
  const int bar_x = width * scale + gap, bar_top = 12, bar_bottom = picture_h - 13;
  for (int y = bar_top; y <= bar_bottom; ++y) {
    const auto colour = perceptual_colour(static_cast<double>(bar_bottom - y) / std::max(1, bar_bottom - bar_top));
    for (int x = 0; x < bar_w; ++x) canvas.put(bar_x + x, y, colour);
  }
  canvas.number(bar_x, 0, hi);
  canvas.number(bar_x, picture_h - 10, lo);
  return demo::write_rgb_png(path, canvas.rgb(), canvas.width(), canvas.height(), error);
}

}  // namespace road
