// defsegread: writes the segment value file of one study from its feature
// record: for each of up to five defects a value per myocardial segment from
// the study's own z-scores and from the marker z-scores.  Everything is
// checked and converted before the file is written, so a refused record
// leaves no file behind.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "guarded_routine.h"
#include "segment_file.h"
#include "segment_values.h"

namespace segout {
namespace {

constexpr int kArguments = 9;

std::string text_of(const void *arg) {
  const auto *s = static_cast<const idl::String *>(arg);
  if (!s || s->length <= 0 || !s->text) return {};
  return std::string(s->text, strnlen(s->text, static_cast<size_t>(s->length)));
}

}  // namespace
}  // namespace segout

GUARDED_CALL_EXTERNAL(defsegread, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace segout;
  if (argc < kArguments) return kFailed;
  if (std::find(argv, argv + kArguments, nullptr) != argv + kArguments) return kFailed;
  std::string path = text_of(argv[0]);
  const auto *feature_record = static_cast<const int16_t *>(argv[1]);
  FileHeader header;
  header.line2 = *static_cast<const int16_t *>(argv[2]);
  const std::string sex = text_of(argv[3]);
  header.male = !sex.empty() && (sex[0] == 'M' || sex[0] == 'm');
  header.name = text_of(argv[4]);
  header.id = text_of(argv[5]);
  Conversion conversion;
  conversion.type = *static_cast<const int16_t *>(argv[6]);
  conversion.offset = *static_cast<const float *>(argv[7]);
  const auto *normal_record = static_cast<const int16_t *>(argv[8]);

  if (path.empty() || !std::isfinite(conversion.offset)) return kFailed;
  std::replace(path.begin(), path.end(), '\\', '/');
  const int regions = feature_record[0];
  if (regions < 0) return kBadFeatureRecord;
  const int defects = std::min(regions, kMaxDefects);

  SegmentProfile profile;
  if (Code c = segment_profile(normal_record, header.male, conversion.type, profile); c != kDone) return c;
  DefectValues values[kMaxDefects];
  if (Code c = convert_feature_lists(feature_record, defects, conversion, profile, values); c != kDone) return c;
  return replace_file(path, format_segment_file(header, defects, values)) ? kDone : kFailed;
}
