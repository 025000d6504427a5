// Class-library rectangle, size and point (32-bit members).
#pragma once

#include <cstdint>

// A pair of extents, zero by default; equality compares both members.
struct CSize {
    std::int32_t cx = 0, cy = 0;
    CSize() = default;
    CSize(std::int32_t x, std::int32_t y) : cx(x), cy(y) {}
    bool operator==(const CSize &) const = default;
};

struct CPoint {
    std::int32_t x = 0, y = 0;
    CPoint() = default;
    CPoint(std::int32_t px, std::int32_t py) : x(px), y(py) {}
    bool operator==(const CPoint &) const = default;
};

// Stores four edges, not an origin and a size, and does not reorder them.
struct CRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    CRect() = default;
    CRect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) : left(l), top(t), right(r), bottom(b) {}
    // Edges 10 and 50 give 40; a right edge below the left gives a negative width.
    std::int32_t Width() const { return right - left; }
    std::int32_t Height() const { return bottom - top; }
    bool operator==(const CRect &) const = default;
};
