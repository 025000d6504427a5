/*
 * Resets and queries the study model that the readers fill, sorts certainty values into classes
 * and checks study names. The page code asks it by defect index or rule key. An index outside the
 * tables gives a fixed unclassified row, and an unknown rule a null pointer, so neither stops a
 * page.
 */
#include "findings_model.h"

#include <limits>

namespace reportview {

namespace {

// Returned for a defect index outside the tables: every value lies outside the
// certainty classes, so nothing is claimed for a defect that does not exist.
const DefectRow kNoDefectRow = [] {
  DefectRow row;
  row.fill(-0.99f);
  return row;
}();
const SegmentRow kNoSegmentRow = [] {
  SegmentRow row;
  row.fill(-1.0f);
  return row;
}();

}  // namespace

const std::array<int, 32> kSegmentSlot = {3, 31, 27, 23, 19, 15, 11, 7, 2, 30, 26, 22, 18, 14, 10, 6,
                                          1, 29, 25, 21, 17, 13, 9,  5, 0, 28, 24, 20, 16, 12, 8,  4};

int ClassifyCertainty(float value) {
  // Single-precision bounds compared in double precision.
  const double v = value;
  // Each upper bound belongs to its class: 0.199f is class 0 and the next float above it class 1.
  // A NaN fails every test and gives -1.
  if (v > double(-0.201f) && v <= double(0.199f)) return 0;
  if (v > double(0.199f) && v <= double(0.399f)) return 1;
  if (v > double(0.399f) && v <= double(0.799f)) return 2;
  if (v > double(0.799f) && v <= double(100.0f)) return 3;
  return -1;
}

void ReportModel::Clear() {
  patient.id = "******";
  patient.sex = "*****";
  patient.age = "**";
  defect_count = 0;
  defects.clear();
  rules.clear();
  for (auto &row : defect_values) row.fill(0.0f);
  for (auto &row : segment_values) row.fill(0.0f);
}

// -0.99 lies in no class, so a value such as 0.1 goes from class 0 to -1 and the area pages no
// longer name it.
void ReportModel::ClampCertainties() {
  for (int d = 0; d < defect_count && d < kMaxDefects; ++d)
    for (float &v : defect_values[d])
      if (double(v) <= 0.199) v = -0.99f;
}

// With duplicate keys the first wins. The pointer is valid only until rules changes.
const RuleRecord *ReportModel::FindRule(std::string_view key) const {
  for (const RuleRecord &rule : rules)
    if (rule.key == key) return &rule;
  return nullptr;
}

bool ReportModel::HasFinding(int defect, std::string_view key) const {
  if (defect < 0 || defect >= defect_count || defect >= static_cast<int>(defects.size())) return false;
  for (const FindingRecord &finding : defects[defect].findings)
    if (finding.name == key) return true;
  return false;
}

const DefectRow &ReportModel::defect_row(int defect) const {
  if (defect < 0 || defect >= kMaxDefects) return kNoDefectRow;
  return defect_values[defect];
}

const SegmentRow &ReportModel::segment_row(int defect) const {
  if (defect < 0 || defect >= kMaxDefects) return kNoSegmentRow;
  return segment_values[defect];
}

std::string ReportModel::path_of(const std::string &name) const {
  if (folder.empty()) return name;
  return folder + "/" + name;
}

bool IsPlainStudyNumber(std::string_view text) {
  // With no '/' and no leading '.', the name that path_of builds stays directly in folder.
  if (text.empty() || text.size() > kStudyLimit || text.front() == '.') return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace reportview
