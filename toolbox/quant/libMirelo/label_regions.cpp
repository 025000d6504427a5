// Region labelling: crawl paths of candidate pixels, merge touching paths
// until no labels touch, then close up the numbering.
#include <initializer_list>
#include <vector>

#include "polar_map.h"
#include "region_labels.h"

namespace mirelo {
namespace {

constexpr int kOutside = -1;

struct Pixel {
  int k, c;
};
struct Step {
  int dk, dc;
};

// Up to 11 neighbours of (k, c) inside the half, in the given order, followed
// or preceded by the wrap neighbours across the seam.
class Neighbours {
 public:
  Neighbours(int rows, int columns) : rows_(rows), columns_(columns) {}

  int crawl(int k, int c, Pixel out[11]) const {
    int n = 0;
    const int last = columns_ - 1;
    if (c == 0) add(out, n, {{k, last}, {k + 1, last}, {k - 1, last}});
    if (c == last) add(out, n, {{k, 0}, {k - 1, 0}, {k + 1, 0}});
    static constexpr Step order[8] = {{-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}};
    for (auto s : order) add(out, n, {{k + s.dk, c + s.dc}});
    return n;
  }

  int merge(int k, int c, Pixel out[11]) const {
    int n = 0;
    const int last = columns_ - 1;
    static constexpr Step order[8] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
    for (auto s : order) add(out, n, {{k + s.dk, c + s.dc}});
    if (c == 0) add(out, n, {{k, last}, {k - 1, last}, {k + 1, last}});
    if (c == last) add(out, n, {{k, 0}, {k + 1, 0}, {k - 1, 0}});
    return n;
  }

 private:
  void add(Pixel out[], int &n, std::initializer_list<Pixel> list) const {
    for (Pixel p : list)
      if (p.k >= 0 && p.k < rows_ && p.c >= 0 && p.c < columns_) out[n++] = p;
  }
  int rows_, columns_;
};

// Follows a path of candidates from (k, c), marking each with the label.
void crawl(RegionLabels &l, const Neighbours &nb, int k, int c, int label) {
  l.label[k][c] = label;
  for (;;) {
    Pixel next[11];
    const int n = nb.crawl(k, c, next);
    int i = 0;
    while (i < n && l.label[next[i].k][next[i].c] != 0) ++i;
    if (i == n) return;
    k = next[i].k, c = next[i].c;
    l.label[k][c] = label;
  }
}

bool replace_label(RegionLabels &l, int from, int to) {
  bool any = false;
  for (int k = 0; k < l.rows; ++k)
    for (int c = 0; c < l.columns; ++c)
      if (l.label[k][c] == from) l.label[k][c] = to, any = true;
  return any;
}

// One merge pass: a pixel takes every lower label that touches it.
bool merge_pass(RegionLabels &l, const Neighbours &nb) {
  bool changed = false;
  for (int k = 0; k < l.rows; ++k)
    for (int c = 0; c < l.columns; ++c) {
      const int v = l.label[k][c];
      if (v <= 0) continue;
      Pixel near[11];
      const int n = nb.merge(k, c, near);
      for (int i = 0; i < n; ++i) {
        const int w = l.label[near[i].k][near[i].c];
        if (w != kOutside && w < v && replace_label(l, v, w)) changed = true;
      }
    }
  return changed;
}

}  // namespace

void label_regions(const int16_t *half, int rows, int columns, RegionLabels &l) {
  l = RegionLabels{};
  l.rows = rows;
  l.columns = columns;
  for (int k = 0; k < rows; ++k)
    for (int c = 0; c < columns; ++c) l.label[k][c] = half[k * quant::kMapSide + c] != 0 ? kOutside : 0;

  const Neighbours nb(rows, columns);
  int labels = 0;
  for (int k = 0; k < rows; ++k)
    for (int c = 0; c < columns; ++c)
      if (l.label[k][c] == 0) crawl(l, nb, k, c, ++labels);

  // A single pass can leave one region in two parts when a relabelling joins
  // pixels already visited; repeat until no two touching labels differ.
  while (merge_pass(l, nb)) {
  }

  // Close up the numbering: surviving labels become 1, 2, ... in order.
  std::vector<int> renumbered(labels + 1, 0);
  for (int k = 0; k < rows; ++k)
    for (int c = 0; c < columns; ++c)
      if (l.label[k][c] > 0) renumbered[l.label[k][c]] = 1;
  int next = 0;
  for (int v = 1; v <= labels; ++v)
    if (renumbered[v]) renumbered[v] = ++next;
  for (int k = 0; k < rows; ++k)
    for (int c = 0; c < columns; ++c) l.label[k][c] = l.label[k][c] > 0 ? renumbered[l.label[k][c]] : 0;
  l.count = next;
}

}  // namespace mirelo
