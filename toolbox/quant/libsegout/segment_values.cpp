/*
 * Turns the item lists of a feature record into one value per segment. segment_profile comes first
 * and fills the limits, from the built-in tables or the normal record. convert_feature_lists then
 * reads each defect's own and marker list through read_list and scales the items with own_value
 * and marker_value, using profile block 0 for own items and block 2 for marker items. The first
 * bad count, item or result ends the conversion with its code, leaving the values partly filled.
 */
#include "segment_values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "normal_limits.h"

namespace segout {
namespace {

constexpr int kLevels = 4;
constexpr int kSectors = 8;
constexpr int kRecordRow = 64;
// Item i (from 1) takes words 3i + 1 to 3i + 3, so the twentieth ends on word 63, the last of the
// row; items 21 to 32 start again at word 4 of the next row.
constexpr int kItemsPerRow = 20;
constexpr int kMaxItems = 32;
constexpr int kSmallestItem = 20;

// Built-in limits of record type 0, by sector.
constexpr float kMaleApex[kSectors] = {2.5f, 2.5f, 2.5f, 2.25f, 1.75f, 1.75f, 2.5f, 2.5f};
constexpr float kMaleWall[kSectors] = {3.0f, 2.5f, 2.5f, 2.0f, 1.75f, 1.75f, 2.25f, 3.5f};
constexpr float kFemale[kSectors] = {2.0f, 2.0f, 2.0f, 2.0f, 1.75f, 1.75f, 2.0f, 2.0f};

// Where a segment's level and sector lie in the normal record.
constexpr int kNormalLevel[kLevels] = {1, 3, 6, 9};
constexpr int kNormalColumn[kSectors] = {2, 7, 12, 17, 22, 27, 32, 37};
constexpr int kProfileKind[kProfileBlocks] = {0, 1, 3};

struct Item {
  int level, sector, value;
};

// Reads the count and the items of one list (a list row and the row after
// it), checking each before use.
Code read_list(const int16_t *record, int list_row, int &count, Item items[kMaxItems]) {
  const int16_t *row = record + list_row * kRecordRow;
  count = row[0];
  if (count < 0 || count > kMaxItems) return kBadFeatureRecord;
  for (int n = 0; n < count; ++n) {
    const int16_t *from = n < kItemsPerRow ? row : row + kRecordRow;
    const int i = n % kItemsPerRow + 1;
    items[n] = {from[3 * i + 1], from[3 * i + 2], from[3 * i + 3]};
    if (items[n].level < 0 || items[n].level >= kLevels || items[n].sector < 0 || items[n].sector >= kSectors)
      return kBadFeatureRecord;
  }
  return kDone;
}

float own_value(int value, float limit, const Conversion &conv) {
  // At the cap of 800 the limit formula gives 0.99 for any limit but 8, as its numerator becomes
  // 0.99 * (8 - limit).
  const double a = std::min(std::abs(value), 800);
  const double s = conv.type == 1 ? 0.00145 * a - 0.163 : (0.0079 * a - 0.99 * limit + 1.6) / (8.0 - limit);
  // A limit just under 8 can push s far below -1; such values keep their size and the offset is
  // left out.
  return static_cast<float>(s > -1 ? s - conv.offset : s);
}

float marker_value(int value, float limit, const Conversion &conv) {
  // No absolute value here, since the caller has already refused marker items below 20. At 499
  // type 1 gives 0.99771 and type 3 gives 0.99002.
  const double a = std::min(value, 499);
  if (conv.type == 1) return static_cast<float>(0.00229 * a - 0.145);
  if (conv.type == 3) return static_cast<float>(0.00198 * a + 0.002);
  return static_cast<float>((0.0079 * a - 0.99 * limit + 0.998) / (4.99 - limit));
}

}  // namespace

Code segment_profile(const int16_t *record, bool male, int conversion_type, SegmentProfile &profile) {
  for (auto &block : profile) std::fill(std::begin(block), std::end(block), 0.0f);
  const int type = record[quant::kRecordTypeWord];
  if (type == 0) {
    // The built-in tables fill block 0 only. That is enough for type 3, whose marker formula uses
    // no limit.
    if (conversion_type != 3) return kConversionNeedsType3;
    for (int l = 0; l < kLevels; ++l)
      for (int s = 0; s < kSectors; ++s) profile[0][l * kSectors + s] = !male ? kFemale[s] : l == 0 ? kMaleApex[s] : kMaleWall[s];
    return kDone;
  }
  if (type != 1 && type < 10) return kRecordTypeRefused;
  const quant::LimitProfiles limits = quant::read_limit_profiles(record);
  for (int b = 0; b < kProfileBlocks; ++b)
    for (int l = 0; l < kLevels; ++l)
      for (int s = 0; s < kSectors; ++s) {
        const double x = std::fabs(quant::limit_value(kProfileKind[b], kNormalLevel[l], kNormalColumn[s], limits, 0));
        // Rounds to the nearest thousandth; x is not negative here, so 2.2504 becomes 2.25.
        profile[b][l * kSectors + s] = static_cast<float>(std::floor(x * 1000 + 0.5) / 1000);
      }
  return kDone;
}

Code convert_feature_lists(const int16_t *record, int defects, const Conversion &conv, const SegmentProfile &profile,
                           DefectValues values[kMaxDefects]) {
  for (int d = 0; d < defects; ++d) {
    DefectValues &out = values[d];
    std::fill(std::begin(out.own), std::end(out.own), -1.0f);
    std::fill(std::begin(out.marker), std::end(out.marker), -1.0f);
    // Defect 0 has its own list in rows 4 and 5 and its marker list in rows 6 and 7; each further
    // defect lies 8 rows on, so five defects reach row 39.
    const int first_row = 8 * (d + 1) - 6;
    Item items[kMaxItems];

    if (Code c = read_list(record, first_row + 2, out.own_count, items); c != kDone) return c;
    for (int n = 0; n < out.own_count; ++n) {
      const Item &it = items[n];
      // Own items may have either sign: -20 passes, -19 is refused. Marker items below must be
      // positive.
      if (std::abs(it.value) < kSmallestItem) return kFailed;
      const int segment = it.level * kSectors + it.sector;
      // A later item for the same segment overwrites the earlier one, yet both stay in the count.
      out.own[segment] = own_value(it.value, profile[0][segment], conv);
      if (!std::isfinite(out.own[segment])) return kUndefinedValue;
    }

    if (Code c = read_list(record, first_row + 4, out.marker_count, items); c != kDone) return c;
    for (int n = 0; n < out.marker_count; ++n) {
      const Item &it = items[n];
      if (it.value < kSmallestItem) return kFailed;
      const int segment = it.level * kSectors + it.sector;
      out.marker[segment] = marker_value(it.value, profile[2][segment], conv);
      if (!std::isfinite(out.marker[segment])) return kUndefinedValue;
    }
  }
  return kDone;
}

}  // namespace segout
