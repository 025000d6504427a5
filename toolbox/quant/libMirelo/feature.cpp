// feature: finds the defect regions (blanked pixels) of both studies of an
// extent map, labels them, and condenses each of the first five regions into
// the feature record: weighted z-score sums by sector, apex, base, whole
// region and three angular windows, and the list of (level, sector) cells
// with their mean z-score.  Study 1 is also summed over its marked pixels
// with the marker z-scores, and the marked share of each part is given.
#include <algorithm>
#include <cmath>
#include <string>

#include "guarded_routine.h"
#include "idl_runtime.h"
#include "map_word.h"
#include "polar_map.h"
#include "region_labels.h"
#include "routine_args.h"

namespace mirelo {
namespace {

using quant::kMapSide;
using quant::to_map_word;

constexpr int kArguments = 7;
constexpr int kRegionsRecorded = 5;
constexpr int kSectors = 8;
constexpr int kSectorColumns = 5;
constexpr int kLevels = 4;
constexpr int kMaxColumns = 40;
constexpr int kItemsPerRow = 20;
constexpr int kWindows = 3;

// Rows near the apex cover less myocardium: weight rises from 0.025 in row 0
// to 1 in row 7.
double pixel_weight(int row) { return row < 8 ? 0.975 * std::sin(row * 0.224399475) + 0.025 : 1.0; }

int feature_level(int row, int rows) {
  if (row <= 2) return 0;
  if (row <= 7) return 1;
  if (row <= rows / 2 + 3) return 2;
  return 3;
}

// Windows A, B and C of the angular sums.
bool in_window(int window, int row, int c) {
  switch (window) {
    case 0: return row <= 3 || (c >= 1 && c <= 14);
    case 1: return row >= 8 && c >= 30 && c <= 38;
    default: return row >= 8 && c >= 18 && c <= 28;
  }
}

struct Sum {
  double weight = 0, value = 0;
  void add(double w, double wz) { weight += w, value += wz; }
};

struct PassSums {
  Sum sector[kSectors], apex, base, window[kWindows];
  Sum cell[kLevels][kSectors];

  Sum middle() const {
    Sum m;
    for (const Sum &s : sector) m.add(s.weight, s.value);
    return m;
  }
  Sum region() const {
    Sum r = middle();
    r.add(apex.weight + base.weight, apex.value + base.value);
    return r;
  }
};

// Sums of one region.  With a marked half only the pixels marked with key
// count.
PassSums region_features(const RegionLabels &l, int region, const int16_t *zscores, const int16_t *marked,
                         int16_t key) {
  PassSums s;
  const int base_from = static_cast<int>(0.75 * l.rows + 2);
  for (int k = 0; k < l.rows; ++k)
    for (int j = 0; j < l.columns; ++j) {
      if (l.label[k][j] != region) continue;
      if (marked && marked[k * kMapSide + j] != key) continue;
      const double w = pixel_weight(k);
      const double wz = w * (zscores[k * kMapSide + j] / 100.0);
      const int sector = j / kSectorColumns;
      if (k <= 2)
        s.apex.add(w, wz);
      else if (k >= base_from)
        s.base.add(w, wz);
      else
        s.sector[sector].add(w, wz);
      for (int win = 0; win < kWindows; ++win)
        if (in_window(win, k, j)) s.window[win].add(w, wz);
      s.cell[feature_level(k, l.rows)][sector].add(w, wz);
    }
  return s;
}

int16_t *record_row(int16_t *record, int row) { return record + row * kMapSide; }
int first_row_of(int region) { return 8 * region - 6; }

void write_items(int16_t *record, int list_row, const PassSums &s) {
  int n = 0;
  int16_t *row = record_row(record, list_row);
  for (int level = 0; level < kLevels; ++level)
    for (int t = 0; t < kSectors; ++t) {
      const Sum &cell = s.cell[level][t];
      if (cell.value == 0) continue;
      // Items 1-20 fill the list row, 21-32 the row after it; words 1-3 of
      // both rows stay unused.
      const int i = n % kItemsPerRow + 1;
      int16_t *to = n < kItemsPerRow ? row : row + kMapSide;
      to[3 * i + 1] = static_cast<int16_t>(level);
      to[3 * i + 2] = static_cast<int16_t>(t);
      to[3 * i + 3] = to_map_word(100 * cell.value / cell.weight);
      ++n;
    }
  row[0] = static_cast<int16_t>(n);
}

void write_pass(int16_t *record, int region, int pass, const PassSums &s) {
  const int v = first_row_of(region);
  int16_t *windows = record_row(record, 1) + 6 * (2 * region - 2 + pass);
  for (int win = 0; win < kWindows; ++win) {
    windows[win] = to_map_word(s.window[win].weight);
    windows[3 + win] = to_map_word(s.window[win].value);
  }
  int16_t *head = record_row(record, v);
  head[0] = static_cast<int16_t>(region);
  head[1 + 2 * pass] = to_map_word(s.middle().weight);
  head[2 + 2 * pass] = to_map_word(s.middle().value);

  int16_t *sums = record_row(record, v + pass);
  const Sum parts[3] = {s.apex, s.base, s.region()};
  for (int t = 0; t < kSectors; ++t) {
    sums[10 + t] = to_map_word(s.sector[t].weight);
    sums[21 + t] = to_map_word(s.sector[t].value);
  }
  for (int i = 0; i < 3; ++i) {
    sums[18 + i] = to_map_word(parts[i].weight);
    sums[29 + i] = to_map_word(parts[i].value);
  }
  write_items(record, v + 2 + 2 * pass, s);
}

// Marked weight as a percentage of the whole weight, from the rounded
// weights; nothing is written where the whole weight rounds to 0.
void write_percentages(int16_t *record, int region, const PassSums &whole, const PassSums &marked) {
  auto put = [](int16_t &word, double whole_weight, double marked_weight) {
    const int w0 = quant::round_nearest(whole_weight);
    const int w1 = quant::round_nearest(marked_weight);
    if (w0 != 0) word = to_map_word(100.0 * w1 / w0);
  };
  const int v = first_row_of(region);
  int16_t *row = record_row(record, v + 1);
  for (int t = 0; t < kSectors; ++t) put(row[32 + t], whole.sector[t].weight, marked.sector[t].weight);
  put(row[40], whole.apex.weight, marked.apex.weight);
  put(row[41], whole.base.weight, marked.base.weight);
  put(row[42], whole.region().weight, marked.region().weight);
  put(record_row(record, v)[5], whole.middle().weight, marked.middle().weight);
}

std::string check_half(const int16_t *map, int study, int &rows, int &columns) {
  const int base = study == 1 ? 0 : quant::kStudy2HeaderOffset;
  rows = quant::header_word(map, base + 2);
  columns = quant::header_word(map, base + 4);
  const int max_rows = study == 1 ? quant::kStudy1MaxRows : quant::kStudy2MaxRows;
  const std::string which = study == 1 ? "study 1" : "study 2";
  if (rows < 0 || rows > max_rows) return which + " row count outside the half";
  if (rows > 0 && (columns < 1 || columns > kMaxColumns)) return which + " samples per row outside 1-40";
  return {};
}

}  // namespace
}  // namespace mirelo

GUARDED_CALL_EXTERNAL(feature, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace mirelo;
  if (argc < kArguments) return -1;
  // Argument 3 is not used.
  if (!arguments_present(argv, 3) || !arguments_present(argv + 4, 3)) {
    idl::message("feature: missing argument");
    return -1;
  }
  const auto *extent = static_cast<const int16_t *>(argv[0]);
  const auto *zscores = static_cast<const int16_t *>(argv[1]);
  const auto *markers = static_cast<const int16_t *>(argv[2]);
  auto *record1 = static_cast<int16_t *>(argv[4]);
  auto *label_map = static_cast<int16_t *>(argv[5]);
  auto *record2 = static_cast<int16_t *>(argv[6]);

  int rows1, columns1, rows2, columns2;
  std::string why = check_half(extent, 1, rows1, columns1);
  if (why.empty()) why = check_half(extent, 2, rows2, columns2);
  if (!why.empty()) {
    idl::message(("feature: " + why).c_str());
    return -1;
  }
  const int16_t max_count = quant::header_word(extent, 16);

  RegionLabels study1, study2;
  label_regions(extent, rows1, columns1, study1);
  label_regions(extent + quant::kStudy2Origin, rows2, columns2, study2);

  record1[0] = static_cast<int16_t>(study1.count);
  for (int r = 1; r <= std::min(study1.count, kRegionsRecorded); ++r) {
    const PassSums whole = region_features(study1, r, zscores, nullptr, 0);
    const PassSums marked = region_features(study1, r, markers + quant::kStudy2Origin, markers, max_count);
    write_pass(record1, r, 0, whole);
    write_pass(record1, r, 1, marked);
    write_percentages(record1, r, whole, marked);
  }

  for (int k = 0; k < quant::kStudy1MaxRows; ++k)
    for (int c = 0; c < kMapSide; ++c)
      label_map[k * kMapSide + c] = static_cast<int16_t>(k < study1.rows && c < study1.columns ? study1.label[k][c] : 0);
  std::copy(markers, markers + quant::kStudy2MaxRows * kMapSide, label_map + quant::kStudy2Origin);

  record2[0] = static_cast<int16_t>(study2.count);
  for (int r = 1; r <= std::min(study2.count, kRegionsRecorded); ++r)
    write_pass(record2, r, 0, region_features(study2, r, zscores + quant::kStudy2Origin, nullptr, 0));
  return 0;
}
