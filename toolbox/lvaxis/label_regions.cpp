// Region labels of a byte plane inside a box: provisional labels per run,
// merged by neighbour pairs until stable, then renumbered in raster order.
#include <algorithm>
#include <utility>
#include <vector>

#include "lv_planes.h"

namespace lvaxis {

void label_regions(uint8_t **plane, int N, const Box &box, std::vector<int32_t> &labels, int *count) {
  labels.assign(static_cast<size_t>(N) * N, 0);
  *count = 0;
  if (box.r1 < box.r0 || box.c1 < box.c0) return;
  auto L = [&](int r, int c) -> int32_t & { return labels[static_cast<size_t>(r) * N + c]; };
  // The box lies inside 1..N-2, so its one-pixel surround is addressable.
  int32_t next = 0;
  for (int r = box.r0; r <= box.r1; ++r)
    for (int c = box.c0; c <= box.c1; ++c) {
      if (!plane[r][c]) continue;
      int32_t label;
      if (c > box.c0 && plane[r][c - 1]) {
        label = L(r, c - 1);  // same run
      } else {
        label = 0;
        for (int dc = -1; dc <= 1; ++dc) {
          const int32_t above = L(r - 1, c + dc);
          if (above > 0 && (label == 0 || above < label)) label = above;
        }
        if (label == 0) label = ++next;
      }
      L(r, c) = label;
    }

  // Merge: every labelled pixel of the whole box (its border rows and
  // columns too, so that no region is left split) whose neighbour carries a
  // smaller label records the pair; the pairs are applied in order.
  std::vector<int32_t> map(static_cast<size_t>(next) + 1);
  for (;;) {
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int r = box.r0; r <= box.r1; ++r)
      for (int c = box.c0; c <= box.c1; ++c) {
        const int32_t label = L(r, c);
        if (label <= 1) continue;
        int32_t smaller = label;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) {
            const int32_t n = L(r + dr, c + dc);
            if (n > 0 && n < smaller) smaller = n;
          }
        if (smaller < label) pairs.emplace_back(label, smaller);
      }
    if (pairs.empty()) break;
    // Replacing a by b over the box for each pair in turn is the same as
    // sending each label value through the pairs in turn.
    for (int32_t v = 0; v <= next; ++v) {
      int32_t m = v;
      for (const auto &[a, b] : pairs)
        if (m == a) m = b;
      map[v] = m;
    }
    for (int r = box.r0; r <= box.r1; ++r)
      for (int c = box.c0; c <= box.c1; ++c) L(r, c) = map[L(r, c)];
  }

  std::fill(map.begin(), map.end(), 0);
  int32_t renumbered = 0;
  for (int r = box.r0; r <= box.r1; ++r)
    for (int c = box.c0; c <= box.c1; ++c) {
      int32_t &label = L(r, c);
      if (!label) continue;
      if (!map[label]) map[label] = ++renumbered;
      label = map[label];
    }
  *count = renumbered;
}

}  // namespace lvaxis
