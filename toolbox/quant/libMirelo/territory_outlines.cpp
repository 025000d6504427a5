#include "territory_outlines.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "polar_map.h"

namespace mirelo {
namespace {

using quant::kMapSide;

struct Pixel {
  int x, y;
};

class Canvas {
 public:
  Canvas(int16_t *image, int16_t value) : image_(image), value_(value) {}
  void set(Pixel p) {
    if (p.x >= 0 && p.x < kMapSide && p.y >= 0 && p.y < kMapSide) image_[p.y * kMapSide + p.x] = value_;
  }

 private:
  int16_t *image_;
  int16_t value_;
};

int sign(int v) { return (v > 0) - (v < 0); }
int clamp_to_image(int v) { return v < 0 ? 0 : v > kMapSide - 1 ? kMapSide - 1 : v; }

// The pixel at angle theta and distance rho from centre (cx, cy), row 0 at
// the top, clamped to the image.
Pixel polar_pixel(double theta, int rho, Pixel centre) {
  return {clamp_to_image(centre.x + quant::round_nearest(rho * std::cos(theta))),
          clamp_to_image(centre.y - quant::round_nearest(rho * std::sin(theta)))};
}

Pixel draw_line(Canvas &canvas, Pixel from, Pixel to) {
  const int dx = std::abs(to.x - from.x), dy = -std::abs(to.y - from.y);
  const int sx = sign(to.x - from.x), sy = sign(to.y - from.y);
  int err = dx + dy;
  Pixel p = from;
  for (;;) {
    canvas.set(p);
    if (p.x == to.x && p.y == to.y) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      p.x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      p.y += sy;
    }
  }
  return p;
}

// The one of v - 1, v, v + 1 whose point (u, v) lies closest to the circle.
int nearest_on_circle(int u, int v, long r2) {
  int best = v;
  long best_error = std::labs(long(u) * u + long(v) * v - r2);
  for (int candidate : {v - 1, v + 1}) {
    const long error = std::labs(long(u) * u + long(candidate) * candidate - r2);
    if (error < best_error) {
      best = candidate;
      best_error = error;
    }
  }
  return best;
}

// Steps clockwise (row 0 at the top) around `centre` on the circle of radius
// r, one pixel per step, from `start` until the point has reached or passed
// `end` in both coordinates in the direction of travel.  A start off the
// circle converges onto it.  Returns the last pixel.
Pixel draw_arc(Canvas &canvas, Pixel start, Pixel end, Pixel centre, int r) {
  // u to the right, v upwards; clockwise travel has tangent (v, -u).
  int u = start.x - centre.x, v = centre.y - start.y;
  const long r2 = long(r) * r;
  canvas.set(start);
  // More steps than a whole turn, even from a start far off the circle.
  const long limit = 8L * (std::abs(r) + 2 * kMapSide) + 16;
  for (long step = 0; step < limit && (u != 0 || v != 0); ++step) {
    if (std::abs(v) >= std::abs(u)) {
      u += sign(v);
      v = nearest_on_circle(u, v, r2);
    } else {
      v -= sign(u);
      u = nearest_on_circle(v, u, r2);
    }
    const Pixel p{centre.x + u, centre.y - v};
    canvas.set(p);
    const int sx = sign(v), sy = sign(u);  // direction of travel in image coordinates
    const bool reached_x = sx > 0 ? p.x >= end.x : sx < 0 ? p.x <= end.x : true;
    const bool reached_y = sy > 0 ? p.y >= end.y : sy < 0 ? p.y <= end.y : true;
    if (reached_x && reached_y) break;
  }
  return {centre.x + u, centre.y - v};
}

enum Radius { kOuter, kInnerA, kInnerB };

struct Point {
  double angle;
  Radius radius;
  Pixel centre;
};

struct Primitive {
  bool arc;
  bool from_reached;  // starts where the previous primitive ended
  Point start, end;
  Pixel arc_centre;
  Radius arc_radius;
};

constexpr double k174 = 3.0368728984703335;
constexpr double k90 = 1.5707963267950003;
constexpr double k54 = 0.942477796077;
constexpr double k0 = 0;
constexpr double k270 = 4.7123889803850005;
constexpr double k180 = 3.1415926535900005;
constexpr double k24 = 0.4188790204786667;
constexpr double k312 = 5.445427266222667;
constexpr double k294 = 5.131268000863667;
constexpr double k204 = 3.5604716740686664;

constexpr Pixel c32_32{32, 32}, c31_32{31, 32}, c31_31{31, 31}, c32_31{32, 31};
constexpr Point kUnused{0, kOuter, {0, 0}};

// The outlines in drawing order.
constexpr Primitive kOutlines[] = {
    {true, false, {k174, kOuter, c32_32}, {k90, kOuter, c32_32}, c32_32, kOuter},
    {true, true, kUnused, {k54, kOuter, c31_32}, c31_32, kOuter},
    {false, true, kUnused, {k54, kInnerA, c31_32}, {}, kOuter},
    {true, true, kUnused, {k0, kInnerA, c31_32}, c31_32, kInnerA},
    {true, true, kUnused, {k270, kInnerA, c31_31}, c31_31, kInnerA},
    {true, true, kUnused, {k180, kInnerA, c32_31}, c32_31, kInnerA},
    {true, true, kUnused, {k174, kInnerA, c32_32}, c32_32, kInnerA},
    {false, true, kUnused, {k174, kOuter, c32_32}, {}, kOuter},
    {true, false, {k24, kOuter, c31_32}, {k0, kOuter, c31_32}, c31_32, kOuter},
    {true, true, kUnused, {k312, kOuter, c31_31}, c31_31, kOuter},
    {false, true, kUnused, {k312, kInnerB, c31_31}, {}, kOuter},
    {true, false, {k0, kInnerB, c31_31}, {k312, kInnerB, c31_31}, c31_31, kInnerB},
    {true, false, {k24, kInnerB, c31_32}, {k0, kInnerB, c31_31}, c31_32, kInnerB},
    {false, false, {k24, kInnerB, c31_32}, {k24, kOuter, c31_32}, {}, kOuter},
    {true, false, {k294, kOuter, c31_31}, {k270, kOuter, c31_31}, c31_31, kOuter},
    {true, true, kUnused, {k204, kOuter, c32_31}, c32_31, kOuter},
    {false, true, kUnused, {k204, kInnerB, c32_31}, {}, kOuter},
    {true, false, {k270, kInnerB, c32_31}, {k204, kInnerB, c32_31}, c32_31, kInnerB},
    {true, false, {k294, kInnerB, c31_31}, {k270, kInnerB, c32_31}, c31_31, kInnerB},
    {false, false, {k294, kInnerB, c31_31}, {k294, kOuter, c31_31}, {}, kOuter},
};

}  // namespace

void draw_territories(int16_t *image, int a, int b, int16_t value) {
  Canvas canvas(image, value);
  const int radii[] = {32, a, b};
  Pixel reached{0, 0};
  for (const Primitive &p : kOutlines) {
    const Pixel start = p.from_reached ? reached : polar_pixel(p.start.angle, radii[p.start.radius], p.start.centre);
    const Pixel end = polar_pixel(p.end.angle, radii[p.end.radius], p.end.centre);
    reached = p.arc ? draw_arc(canvas, start, end, p.arc_centre, radii[p.arc_radius]) : draw_line(canvas, start, end);
  }
}

}  // namespace mirelo
