// The quantitative steps on the polar maps: reversibility, comparison with the
// normal record, defect regions, bull's-eyes, wall thickening, the record's
// digest and the segment value file.
#include "road_steps.h"

#include <algorithm>
#include <cmath>

#include "bullseye_lookup.h"
#include "normal_record.h"

namespace road::detail {

namespace {

// Writes the high half of each byte before the low half, so byte 0x3f becomes "3f" and a 16-byte
// digest becomes 32 characters.
std::string hex(const uint8_t *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += digits[bytes[i] >> 4], s += digits[bytes[i] & 15];
  return s;
}

}  // namespace

// Works on a copy of the polar map and stores results only after the call succeeds, so a refusal
// leaves res_ as sample() left it. Its difference map and resampled_ are what compare() builds on.
// A routine that is absent counts as missing, not as a failure.
bool Road::reversibility() {
  auto reverse = routine(mirelo_, "reverse");
  if (!reverse) {
    missing("reverse", "reverse (libMirelo)");
    return true;
  }
  // Each map is 64 by 64 words: stress rows from word 0, rest rows from word 2048, header row at
  // word 4032.
  Map S = res_.polar_map, diff(4096, 0), corrected(4096, 0), corrected_diff(4096, 0), resampled(4096, 0);
  int16_t row = 0, col = 0;
  callext::Args a;
  a.array(S).array(diff).array(corrected).array(corrected_diff).array(resampled).ref(row).ref(col);
  if (a.call(reverse) != 0) return fail("reverse", "refused its arguments");
  res_.polar_map = S;  // now carries the normalisation factors
  res_.difference_map = diff;
  resampled_ = resampled;
  res_.reference = {row, col};
  map_png("reversibility.png", diff, 1, -1000, 1000);
  // The factors are held in hundredths, so a header word of 125 prints as 1.25. The rest study's
  // word lies 18 after the stress study's, hence 15 and 33.
  char text[160];
  std::snprintf(text, sizeof text, "rest minus stress normalised at row %d column %d (factors %.2f, %.2f)", row, col,
                S[kHeader + 15] / 100.0, S[kHeader + 33] / 100.0);
  done("reverse", text);
  return true;
}

// Needs reversibility() first: an empty difference map means that step stored nothing, and then
// compared is not set, which makes features() skip as well.
bool Road::compare() {
  auto vorn_normal = routine(mirelo_, "vorn_normal");
  if (!vorn_normal || res_.difference_map.empty()) {
    missing("vorn_normal", "vorn_normal (libMirelo)");
    return true;
  }
  // S: stress and rest; its marker: the normalised difference (rest above
  // stress where the defect reverses).  C: the rest study matched to the
  // stress rows, in the first half.
  Map S = res_.polar_map, markerS = res_.difference_map, C = resampled_, markerC = res_.difference_map;
  const int rows = S[kHeader + 2];
  // Moves the rest rows from row 32 up to row 0, keeping the header of C. With 12 rows, words 2048
  // to 2815 land on words 0 to 767. The row count must stay within one half of the map.
  std::copy(resampled_.begin() + kStudy2, resampled_.begin() + kStudy2 + rows * 64, C.begin());
  // Nine separate output maps, passed in this order; the code below reads numbers 0, 1, 2 and 5.
  std::vector<Map> out(9, Map(4096, 0));
  int16_t table = 0, unused = 0;
  callext::Args a;
  a.array(S).array(markerS).array(C).array(markerC);
  for (auto &m : out) a.array(m);
  a.array(record_).ref(table).ref(unused);
  const int32_t type = a.call(vorn_normal);
  // Success is a result of 1 here, whereas reverse, return_limits and feature report it with 0.
  if (type != 1) return fail("vorn_normal", "record type gave " + std::to_string(type));
  res_.extent_map = out[0];
  res_.zscore_map = out[1];
  res_.marked_map = out[2];
  res_.compared = true;
  const int top = S[kHeader + 16];
  res_.used_pixels = rows * kSamples;
  res_.defect_pixels = res_.marked_pixels = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < kSamples; ++c) {
      // A zero in the extent map counts as defect. It also counts as reversible when the marked
      // map holds the stress maximum at the same place, so marked_pixels can't exceed
      // defect_pixels. Rows are 64 words apart though 40 of them are samples.
      res_.defect_pixels += out[0][r * 64 + c] == 0;
      res_.marked_pixels += out[0][r * 64 + c] == 0 && out[2][r * 64 + c] == top;
    }
  map_png("extent_stress.png", out[0], 1, 0, top);
  map_png("zscore_stress.png", out[1], 1, -800, 200);
  map_png("severity_stress.png", out[5], 1, 0, top);
  char text[160];
  std::snprintf(text, sizeof text, "stress extent %d of %d samples (%.1f%%), %d of them reversible",
                res_.defect_pixels, res_.used_pixels, 100.0 * res_.defect_pixels / res_.used_pixels,
                res_.marked_pixels);
  done("vorn_normal", text);
  return true;
}

bool Road::limits() {
  auto return_limits = routine(mirelo_, "return_limits");
  if (!return_limits) {
    missing("return_limits", "return_limits (libMirelo)");
    return true;
  }
  // The routine replaces the counts with limits in the array it is given, so it gets a copy and
  // the polar map keeps its counts for bullseyes().
  Map L = res_.polar_map;
  int16_t table = 0;
  callext::Args a;
  a.array(L).array(record_).ref(table);
  if (a.call(return_limits) != 0) return fail("return_limits", "refused its arguments");
  // The low end starts at 0, so a map with positive values throughout would still report 0.00; the
  // high end starts far below the expected range so that the first sample replaces it. Values are
  // hundredths: -250 prints as -2.50.
  int lo = 0, hi = -10000;
  for (int r = 0; r < L[kHeader + 2]; ++r)
    for (int c = 0; c < kSamples; ++c) lo = std::min<int>(lo, L[r * 64 + c]), hi = std::max<int>(hi, L[r * 64 + c]);
  map_png("limits_stress.png", L, 1, -400, 0);
  char text[120];
  std::snprintf(text, sizeof text, "stress limits %.2f to %.2f standard deviations", lo / 100.0, hi / 100.0);
  done("return_limits", text);
  return true;
}

// Runs after compare(), whose three stored maps it passes on as copies. The first record is kept
// for segments(), which takes an empty one as a sign that this step did not run.
bool Road::features() {
  auto feature = routine(mirelo_, "feature");
  if (!feature || !res_.compared) {
    missing("feature", "feature (libMirelo)");
    return true;
  }
  Map E = res_.extent_map, Z = res_.zscore_map, F = res_.marked_map, unused(1, 0);
  Map record1(64 * 40, 0), labels(4096, 0), record2(64 * 40, 0);
  callext::Args a;
  a.array(E).array(Z).array(F).array(unused).array(record1).array(labels).array(record2);
  if (a.call(feature) != 0) return fail("feature", "refused its arguments");
  res_.features = record1;
  res_.label_map = labels;
  res_.region_count = record1[0];
  // The largest region: its angular centre and its rows.
  const int rows = E[kHeader + 2];
  // Slot 0 is never counted up, so with no labelled samples the maximum is found there and largest
  // is 0. Sizes {0, 30, 52} give region 2; on a tie the lower label wins. Labels above the region
  // count are passed over, as they would index beyond the vector.
  std::vector<int> size(res_.region_count + 1, 0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < kSamples; ++c)
      if (labels[r * 64 + c] > 0 && labels[r * 64 + c] <= res_.region_count) ++size[labels[r * 64 + c]];
  const int largest = static_cast<int>(std::max_element(size.begin(), size.end()) - size.begin());
  // Angles are averaged as unit vectors because a region may straddle 0 degrees: 350 and 10
  // average to 0 this way, not to 180.
  double sx = 0, sy = 0;
  res_.defect_rows = {-1, -1};
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < kSamples; ++c)
      if (largest > 0 && labels[r * 64 + c] == largest) {
        // Column 0 lies at 45 degrees and each column adds 9, so column 5 is at 90.
        const double phi = (45.0 + 360.0 * c / kSamples) * M_PI / 180;
        sx += std::cos(phi), sy += std::sin(phi);
        // Rows are walked upwards, so the first hit fixes the lowest row and the last hit leaves
        // the highest. Both stay -1 without a region.
        if (res_.defect_rows[0] < 0) res_.defect_rows[0] = r;
        res_.defect_rows[1] = r;
      }
  // atan2 gives -180 to 180; adding 360 and taking the remainder turns -30 into 330 and leaves 90
  // as 90.
  res_.defect_angle_deg = largest > 0 ? std::fmod(std::atan2(sy, sx) * 180 / M_PI + 360, 360) : 0;
  // The picture's size comes from the header of E, not from the label map, and the upper bound of
  // at least 1 keeps the grey range from being empty when there are no regions.
  map_png("regions_stress.png", labels, 1, 0, std::max(1, res_.region_count), &E);
  char text[160];
  std::snprintf(text, sizeof text, "%d region(s) in stress, %d in rest; largest %d samples centred at %.0f deg, rows %d-%d",
                res_.region_count, record2[0], largest > 0 ? size[largest] : 0, res_.defect_angle_deg,
                res_.defect_rows[0], res_.defect_rows[1]);
  done("feature", text);
  return true;
}

bool Road::bullseyes() {
  auto dw = routine(mirelo_, "polar_dw"), vw = routine(mirelo_, "polar_vw");
  if (!dw || !vw) {
    missing("polar_dw/polar_vw", "polar_dw and polar_vw (libMirelo)");
    return true;
  }
  synthetic::BullseyeLookup lookup = synthetic::make_bullseye_lookup(kSamples);
  // A reference, not a copy: the routines are handed the stored polar map itself.
  Map &S = res_.polar_map;
  // One maximum scales the pictures of both studies, so their brightness can be compared.
  const int top = S[kHeader + 16];
  for (int16_t study : {1, 2}) {
    Map distance_weighted(4096, 0), volume_weighted(4096, 0);
    int16_t outlines = 1, scale = 0, unused = 0;
    callext::Args d;
    d.array(S).array(distance_weighted).ref(study).ref(outlines).array(lookup.angle).array(lookup.distance).ref(scale);
    callext::Args v;
    // The volume-weighted routine also needs the sample points that sample_half() filled for the
    // same study, so sample() must have run.
    v.array(S).array(study == 1 ? stress_points_ : rest_points_).array(volume_weighted).ref(study).ref(unused);
    v.array(lookup.angle).array(lookup.distance);
    if (d.call(dw) != 0 || v.call(vw) != 0) return fail("polar_dw/polar_vw", "refused their arguments");
    const std::string phase = study == 1 ? "stress" : "rest";
    std::string error;
    // Outside the bull's-eye's disc the colour pictures stay black.
    std::vector<bool> inside(4096);
    for (int i = 0; i < 4096; ++i) inside[i] = lookup.distance[i] <= 320;
    for (const auto &[kind, image] : {std::pair<std::string, const Map *>{"dw", &distance_weighted},
                                      std::pair<std::string, const Map *>{"vw", &volume_weighted}}) {
      const std::string name = "bullseye_" + kind + "_" + phase + ".png", colour = colour_name(name);
      // A picture that can't be written is reported by picture_ok() but does not fail the step.
      picture_ok(write_image_png(path(name), *image, 0, top, error), name, error);
      picture_ok(write_image_colour_png(path(colour), *image, inside, 0, top, error), colour, error);
    }
  }
  done("polar_dw/polar_vw", "distance-weighted (with territories) and volume-weighted bull's-eyes of stress and rest");
  return true;
}

bool Road::thickening() {
  auto thick = routine(wallthick_, "thickening");
  // Looked up only to test for it: sample_half() returns false for an absent routine too, which
  // would otherwise look like a failed frame.
  auto hybrid_sample = routine(mirelo_, "hybrid_sample");
  if (!thick || !hybrid_sample) {
    missing("thickening", "libwallthick");
    return true;
  }
  // Every frame is sampled with the rest study's geometry.
  const int g = static_cast<int>(gated_sa_.size());
  // The frames lie one after another, 4096 words each, so frame 2 starts at word 8192.
  Map frames(static_cast<size_t>(g) * 4096, 0), per_frame(frames.size(), 0);
  for (int f = 0; f < g; ++f) {
    Map one(4096, 0), points;
    // Study 1 puts each frame into the first half of its own map, although the geometry is the
    // rest study's; the pictures and the mean below read that half.
    if (!sample_half(gated_sa_[f], rest_geo_, 1, one, points)) return fail("thickening", "a gated frame was not sampled");
    std::copy(one.begin(), one.end(), frames.begin() + f * 4096);
  }
  Map amplitude(4096, 0), thickening(4096, 0), phase(4096, 0), classes(4096, 0);
  int16_t count = static_cast<int16_t>(g);
  callext::Args a;
  a.ref(count).array(frames).array(per_frame).array(amplitude).array(thickening).array(phase).array(classes);
  if (a.call(thick) != 1) return fail("thickening", "refused its arguments");
  res_.thickening_map = thickening;
  res_.phase_map = phase;
  map_png("thickening.png", thickening, 1, 0, 1000);
  map_png("phase.png", phase, 1, 0, 359);
  map_png("amplitude.png", amplitude, 1, 0, 1000);
  const int rows = thickening[kHeader + 2];
  double sum = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < kSamples; ++c) sum += thickening[r * 64 + c];
  // The map holds tenths of a percent, so an average of 350 is stored as 35.
  res_.mean_thickening = sum / (rows * kSamples) / 10.0;
  char text[160];
  std::snprintf(text, sizeof text, "%d frames: mean thickening %.0f%%, largest %d", g, res_.mean_thickening,
                thickening[kHeader + 16]);
  done("thickening", text);
  return true;
}

bool Road::digest() {
  auto md5 = routine(mirelo_, "vorn_md5");
  if (!md5) {
    missing("vorn_md5", "vorn_md5 (libMirelo)");
    return true;
  }
  std::string bytes = synthetic::record_bytes(record_);
  std::vector<uint8_t> message(bytes.begin(), bytes.end()), sum(16, 0);
  // The length travels as a 16-bit number, so the record must stay below 32768 bytes.
  int16_t length = static_cast<int16_t>(message.size());
  callext::Args a;
  a.array(message).ref(length).array(sum);
  if (a.call(md5) != 1) return fail("vorn_md5", "refused its arguments");
  res_.record_md5 = hex(sum.data(), sum.size());
  done("vorn_md5", "normal record " + res_.record_md5);
  return true;
}

// Needs the features record from features(). Storing segment_file at the end is what lets report()
// go ahead.
bool Road::segments() {
  auto defsegread = routine(segout_, "defsegread");
  if (!defsegread || res_.features.empty()) {
    missing("defsegread", "libsegout");
    return true;
  }
  const std::string name = opt_.study_number + ".dat";
  int16_t line2 = 1, conversion = 1;
  float offset = 0;
  Map features = res_.features;
  callext::Args a;
  a.string(path(name)).array(features).ref(line2).string("M").string("SYNTHETIC^GATED").string("CV-" + opt_.study_number);
  a.ref(conversion).ref(offset).array(record_);
  const int32_t rc = a.call(defsegread);
  if (rc != 0) return fail("defsegread", "result " + std::to_string(rc));
  res_.segment_file = path(name);
  res_.outputs.push_back(name);
  // The message counts at most five blocks: seven regions are still announced as 5.
  done("defsegread", name + ": " + std::to_string(std::min(res_.region_count, 5)) + " defect block(s) of 32 segments");
  return true;
}

}  // namespace road::detail
