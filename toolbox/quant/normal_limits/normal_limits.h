// Normal limits of the normal-database comparison, shared by the comparison
// routines and the segment value writer.
#pragma once

#include <cstdint>

namespace quant {

// The normal record: five blocks of 1536 words, each the normal mean by level
// and column (word 64 * level + column) followed, 768 words on, by the
// standard deviation.  The parameter words lie in columns 40-63 of block 0.
inline constexpr int kNormalBlocks = 5;
inline constexpr int kNormalBlockWords = 1536;
inline constexpr int kNormalRecordWords = kNormalBlocks * kNormalBlockWords;  // 7680
inline constexpr int kNormalSdOffset = 768;
inline constexpr int kNormalLevels = 12;
inline constexpr int kWidthWord = 43;       // transition width times 100
inline constexpr int kRecordTypeWord = 45;
inline constexpr int kProfileWord = 107;    // profile of kind k at 107 + 64 k
inline constexpr int kProfileStride = 64;

inline constexpr int kLimitKinds = 5;
inline constexpr int kProfileValues = 7;    // apex, then the six angular regions
inline constexpr int kLimitColumns = 40;

// Apical rings that level_band can place; a half with more is refused.
inline constexpr int kMaxApicalRings = 8;

// A record's limit profiles (values / 100) and transition width.
struct LimitProfiles {
  float width = 0;
  float q[kLimitKinds][kProfileValues] = {};
};

LimitProfiles read_limit_profiles(const int16_t *record);

// The limit of a kind at a normal level and column, in standard deviations:
// from the kind's profile when its first four values are positive, else from
// the default tables.  Negative for kinds 0-2 (abnormal below), positive for
// the marker kinds 3 and 4.
float limit_value(int kind, int level, int column, const LimitProfiles &profiles, int table_flag);

// Profile interpolation with transitions of the given width between angular
// regions and around level 3.
float interp_limit(const float q[kProfileValues], int column, int level, float width);

// Default tables, interpolated between their level and column anchors.
float default_limit(int kind, int level, int column, int table_flag);

// Normal level (0-11) of a map row, or -1 when the row cannot be placed (more
// apical rings than kMaxApicalRings, or a row outside the half).
int level_band(int row, int apical_rings, int row_count);

// Whether every row of a half with this geometry has a level.
inline bool level_band_ok(int row_count, int apical_rings) {
  return row_count >= 0 && (row_count == 0 || (apical_rings >= 0 && apical_rings <= kMaxApicalRings));
}

}  // namespace quant
