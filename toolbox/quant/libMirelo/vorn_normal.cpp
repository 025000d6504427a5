// vorn_normal: compares sampled polar maps with a normal record.  Each map is
// normalised to the normal mean and turned into z-scores; the normal limits
// blank abnormal pixels in the extent maps, marker maps mark blanked pixels
// whose marker z-score reaches its limit, and severity maps grade every pixel
// by whole standard deviations.
#include <algorithm>
#include <string>

#include "guarded_routine.h"
#include "idl_runtime.h"
#include "map_word.h"
#include "normal_compare.h"
#include "normal_limits.h"
#include "polar_map.h"
#include "routine_args.h"

namespace mirelo {
namespace {

using quant::kMapSide;
using quant::kStudy2Origin;

constexpr int kColumns = quant::kLimitColumns;
constexpr int kSectors = 8;
constexpr int kSectorColumns = 5;
// Severity factor by whole standard deviations 0-8, in percent.
constexpr int kSeverityPercent[9] = {100, 80, 65, 40, 33, 25, 18, 10, 0};

double normal_mean(const int16_t *block, int level, int column) { return block[kMapSide * level + column]; }
double normal_sd(const int16_t *block, int level, int column) {
  return block[quant::kNormalSdOffset + kMapSide * level + column];
}

// Mean of one sector (five columns) over the levels 2-7 of a block's means.
double normal_sector_mean(const int16_t *block, int sector) {
  double sum = 0;
  for (int level = 2; level <= 7; ++level)
    for (int c = kSectorColumns * sector; c < kSectorColumns * (sector + 1); ++c) sum += normal_mean(block, level, c);
  return sum / (6 * kSectorColumns);
}

// One compared map: its source half, the half that receives its z-scores,
// its normal block and the rows it covers.
struct KindMaps {
  const int16_t *source;
  int16_t *zscores;
  HalfGeometry geometry;
};

struct Comparison {
  const int16_t *S, *marker_S, *C, *marker_C;
  int16_t *out[13];  // by argument number; 4-12 used
  const int16_t *record;
  int table_flag;
  HalfGeometry g1, g2;
  quant::LimitProfiles profiles;

  float limit(int kind, int level, int column) const {
    return quant::limit_value(kind, level, column, profiles, table_flag);
  }
};

template <class Visit>
void for_each_pixel(const HalfGeometry &g, Visit visit) {
  for (int row = 0; row < g.rows; ++row) {
    const int level = quant::level_band(row, g.apical, g.rows);
    for (int c = 0; c < kColumns; ++c) visit(row * kMapSide + c, level, c);
  }
}

// Sector normalisation ratios of a map against its normal block; a sector
// without pixels at levels 2-7 or with a zero normal mean has none.
struct SectorRatios {
  double ratio[kSectors] = {};
  bool valid[kSectors] = {};

  bool usable(int sector) const { return sector >= 0 && valid[sector] && ratio[sector] > 0; }
  // The sector with the greatest ratio, the first on ties; -1 when none.
  int best() const {
    int best = -1;
    for (int t = 0; t < kSectors; ++t)
      if (valid[t] && (best < 0 || ratio[t] > ratio[best])) best = t;
    return best;
  }
};

// Copies the source's rows into the z-score half, then turns every pixel into
// 100 times its z-score.  Kinds 0-2 are first scaled so that their best
// sector matches the normal mean; kind 1 uses the sector chosen for kind 0.
void zscore_maps(const Comparison &cmp, const KindMaps kinds[quant::kLimitKinds]) {
  int kind0_best = -1;
  for (int k = 0; k < quant::kLimitKinds; ++k) {
    const KindMaps &m = kinds[k];
    const int16_t *block = cmp.record + k * quant::kNormalBlockWords;
    double sum[kSectors] = {};
    int count[kSectors] = {};
    for_each_pixel(m.geometry, [&](int at, int level, int c) {
      m.zscores[at] = m.source[at];
      if (level >= 2 && level <= 7) sum[c / kSectorColumns] += m.source[at], ++count[c / kSectorColumns];
    });

    double factor = 1;
    if (k <= 2) {
      SectorRatios r;
      for (int t = 0; t < kSectors; ++t) {
        const double normal = normal_sector_mean(block, t);
        r.valid[t] = count[t] > 0 && normal != 0;
        if (r.valid[t]) r.ratio[t] = sum[t] / count[t] / normal;
      }
      const int own = r.best();
      int chosen = k == 1 ? kind0_best : own;
      if (k == 0) kind0_best = own;
      // A sector whose ratio is not positive cannot scale the map: fall back
      // to the map's own best sector, else leave it unscaled.
      if (!r.usable(chosen)) chosen = own;
      if (r.usable(chosen)) factor = 1 / r.ratio[chosen];
    }

    for_each_pixel(m.geometry, [&](int at, int level, int c) {
      const double sd = normal_sd(block, level, c);
      // Without spread in the normals no deviation can be measured.
      const double z = sd > 0 ? (m.zscores[at] * factor - normal_mean(block, level, c)) / sd : 0;
      m.zscores[at] = quant::to_map_word(z * 100);
    });
  }
}

// Blanks (sets to 0) every pixel of an extent half whose z-score is at or
// below the kind's (negative) limit.
void blank_abnormal(const Comparison &cmp, int kind, int16_t *extent, const int16_t *zscores,
                    const HalfGeometry &g) {
  for_each_pixel(g, [&](int at, int level, int c) {
    if (zscores[at] / 100.0f <= cmp.limit(kind, level, c)) extent[at] = 0;
  });
}

// Where the extent half is blank, the marked half gets key when the marker
// z-score reaches the kind's limit, else 0.
void mark_blanked(const Comparison &cmp, int kind, const int16_t *extent, int16_t *marked, const int16_t *zscores,
                  int16_t key, const HalfGeometry &g) {
  for_each_pixel(g, [&](int at, int level, int c) {
    if (extent[at] == 0) marked[at] = zscores[at] / 100.0f >= cmp.limit(kind, level, c) ? key : 0;
  });
}

void extent_maps(const Comparison &cmp) {
  int16_t *const *out = cmp.out;
  const int16_t max_count = quant::header_word(cmp.S, 16);

  blank_abnormal(cmp, 0, out[4], out[5], cmp.g1);
  despeckle(cmp.S, out[4], 0, cmp.g1.rows);
  blank_abnormal(cmp, 1, out[4] + kStudy2Origin, out[5] + kStudy2Origin, cmp.g2);
  despeckle(cmp.S + kStudy2Origin, out[4] + kStudy2Origin, 0, cmp.g2.rows);
  blank_abnormal(cmp, 2, out[7], out[7] + kStudy2Origin, cmp.g1);
  despeckle(cmp.C, out[7], 0, cmp.g1.rows);

  mark_blanked(cmp, 3, out[4], out[6], out[6] + kStudy2Origin, max_count, cmp.g1);
  despeckle(out[4], out[6], max_count, cmp.g1.rows);

  int16_t c_max = 0;
  for (int i = 0; i < cmp.g1.rows * kMapSide; ++i) c_max = std::max(c_max, cmp.C[i]);
  mark_blanked(cmp, 4, out[7], out[8], out[8] + kStudy2Origin, c_max, cmp.g1);
  despeckle(out[7], out[8], c_max, cmp.g1.rows);
}

void severity_map(int kind, const int16_t *zscores, int16_t *severity, int16_t max_count, const HalfGeometry &g) {
  for_each_pixel(g, [&](int at, int, int) {
    const int z = kind <= 2 ? -zscores[at] : zscores[at];
    const int d = std::clamp(z / 100, 0, 8);
    severity[at] = quant::to_map_word(max_count * kSeverityPercent[d] / 100.0);
  });
}

void severity_maps(const Comparison &cmp) {
  int16_t *const *out = cmp.out;
  const int16_t max_count = quant::header_word(cmp.S, 16);
  severity_map(0, out[5], out[9], max_count, cmp.g1);
  severity_map(1, out[5] + kStudy2Origin, out[9] + kStudy2Origin, max_count, cmp.g2);
  severity_map(3, out[6] + kStudy2Origin, out[10], max_count, cmp.g1);
  severity_map(2, out[7] + kStudy2Origin, out[11], max_count, cmp.g1);
  severity_map(4, out[8] + kStudy2Origin, out[12], max_count, cmp.g1);
}

// Header row of S, and the header for maps that carry study-1 data in both
// halves: words 18-33 copy words 0-15, word 34 copies word 17.
void write_headers(const Comparison &cmp) {
  int16_t duplicated[quant::kMapSide];
  std::copy(cmp.S + quant::kHeaderStart, cmp.S + quant::kMapWords, duplicated);
  std::copy(duplicated, duplicated + 16, duplicated + quant::kStudy2HeaderOffset);
  duplicated[34] = duplicated[17];
  for (int a : {4, 5, 9}) quant::copy_header_row(cmp.S, cmp.out[a]);
  for (int a : {6, 7, 8, 10, 11, 12}) std::copy(duplicated, duplicated + quant::kMapSide, cmp.out[a] + quant::kHeaderStart);
}

int32_t result_of_record_type(int type) {
  if (type >= 2 && type <= 9) return -type;
  return type;
}

}  // namespace
}  // namespace mirelo

GUARDED_CALL_EXTERNAL(vorn_normal, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace mirelo;
  if (argc != 16) return -1;
  if (!arguments_present(argv, 15)) {
    idl::message("vorn_normal: missing argument");
    return -1;
  }
  Comparison cmp{};
  cmp.S = static_cast<const int16_t *>(argv[0]);
  cmp.marker_S = static_cast<const int16_t *>(argv[1]);
  cmp.C = static_cast<const int16_t *>(argv[2]);
  cmp.marker_C = static_cast<const int16_t *>(argv[3]);
  for (int a = 4; a <= 12; ++a) cmp.out[a] = static_cast<int16_t *>(argv[a]);
  cmp.record = static_cast<const int16_t *>(argv[13]);
  cmp.table_flag = *static_cast<const int16_t *>(argv[14]);

  std::string why;
  if (quant::header_word(cmp.S, 4) != kColumns) why = "maps must have 40 samples per row";
  if (why.empty()) why = read_half_geometry(cmp.S, 1, cmp.g1);
  if (why.empty()) why = read_half_geometry(cmp.S, 2, cmp.g2);
  if (!why.empty()) {
    idl::message(("vorn_normal: " + why).c_str());
    return -1;
  }
  cmp.profiles = quant::read_limit_profiles(cmp.record);

  std::copy(cmp.S, cmp.S + quant::kHeaderStart, cmp.out[4]);
  std::copy(cmp.S, cmp.S + kStudy2Origin, cmp.out[6]);
  std::copy(cmp.C, cmp.C + kStudy2Origin, cmp.out[7]);
  std::copy(cmp.C, cmp.C + kStudy2Origin, cmp.out[8]);

  const KindMaps kinds[quant::kLimitKinds] = {
      {cmp.S, cmp.out[5], cmp.g1},
      {cmp.S + kStudy2Origin, cmp.out[5] + kStudy2Origin, cmp.g2},
      {cmp.C, cmp.out[7] + kStudy2Origin, cmp.g1},
      {cmp.marker_S, cmp.out[6] + kStudy2Origin, cmp.g1},
      {cmp.marker_C, cmp.out[8] + kStudy2Origin, cmp.g1},
  };
  zscore_maps(cmp, kinds);
  extent_maps(cmp);
  severity_maps(cmp);
  write_headers(cmp);
  return result_of_record_type(cmp.record[quant::kRecordTypeWord]);
}
