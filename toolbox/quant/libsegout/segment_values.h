// Per-segment defect values: the limit profile of the segments and the
// conversion of a feature record's item lists.
#pragma once

#include <cstdint>

namespace segout {

inline constexpr int kSegments = 32;  // level * 8 + sector
inline constexpr int kMaxDefects = 5;
inline constexpr int kProfileBlocks = 3;

// Results of defsegread.
enum Code : int32_t {
  kDone = 0,
  kFailed = -1,               // arguments missing, file not written, item value below 20
  kConversionNeedsType3 = -2, // built-in profile with a conversion type other than 3
  kRecordTypeRefused = -3,    // record types 2-9 and negative
  kBadFeatureRecord = -4,     // region or item count, level or sector out of range
  kUndefinedValue = -5,       // a limit makes a conversion divide by zero
};

using SegmentProfile = float[kProfileBlocks][kSegments];

// Segment limits from the normal record (record type 1 or 10 and above) or
// from the built-in table by sex (record type 0).
Code segment_profile(const int16_t *normal_record, bool male, int conversion_type, SegmentProfile &profile);

struct DefectValues {
  int own_count = 0;
  int marker_count = 0;
  float own[kSegments];
  float marker[kSegments];
};

struct Conversion {
  int type = 0;       // 1, 3 or any other value
  float offset = 0;   // subtracted from own values above -1
};

// Converts the item lists of the first defects of a feature record into
// segment values (-1 where a segment has no item).  Every count, level and
// sector is checked before it is used.
Code convert_feature_lists(const int16_t *feature_record, int defects, const Conversion &conversion,
                           const SegmentProfile &profile, DefectValues values[kMaxDefects]);

}  // namespace segout
