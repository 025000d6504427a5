// The viewer's in-memory model of one study: the patient header, the defects
// with their findings, the defect and segment value tables and the
// translation rules, filled by the three readers at each start.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace reportview {

constexpr int kMaxDefects = 5;
constexpr int kDefectValues = 72;
constexpr int kSegmentValues = 64;

// Field limits of the model (longer texts are cut, never overrun).
constexpr size_t kNameLimit = 48;
constexpr size_t kIdLimit = 27;
constexpr size_t kAgeLimit = 31;
constexpr size_t kKeyLimit = 51;
constexpr size_t kRuleLineLimit = 79;
constexpr size_t kStudyLimit = 31;

using DefectRow = std::array<float, kDefectValues>;
using SegmentRow = std::array<float, kSegmentValues>;

struct FindingRecord {
  std::string name;
  DefectRow values{};
};

struct DefectRecord {
  std::vector<FindingRecord> findings;
};

struct RuleRecord {
  std::string key;
  std::vector<std::string> lines;
};

struct PatientHeader {
  std::string name;
  std::string id;
  std::string sex;
  std::string age;
};

// Certainty class 0 to 3 of a value, or -1 when it lies in no class.
int ClassifyCertainty(float value);

// Slot of the segment value table for each line of a block of the segment
// value file (file order: levels apical to basal, half-walls al, as, sa, si,
// is, il, li, la; slot = 4 x sector + level).
extern const std::array<int, 32> kSegmentSlot;

class ReportModel {
 public:
  // Folder the files are read from; empty means the current folder.
  std::string folder;
  // Study file-name stem, set by start.
  std::string study;

  PatientHeader patient;
  int defect_count = 0;
  std::vector<DefectRecord> defects;
  std::array<DefectRow, kMaxDefects> defect_values{};
  std::array<SegmentRow, kMaxDefects> segment_values{};
  std::vector<RuleRecord> rules;

  // What start does before reading: placeholders in the header, no defects,
  // no rules (the name keeps its last value).
  void Clear();

  int ReadFindingsFile();
  int ReadTransRules();
  int ReadSegmentValues();
  void ClampCertainties();

  const RuleRecord *FindRule(std::string_view key) const;
  bool HasFinding(int defect, std::string_view key) const;

  // Row of the defect value or segment value table; an index outside the
  // tables gives a row of unclassified values.
  const DefectRow &defect_row(int defect) const;
  const SegmentRow &segment_row(int defect) const;

 private:
  std::string path_of(const std::string &name) const;
};

// Whether a text may serve as a study number: a plain file-name stem of at most
// kStudyLimit characters (letters, digits, '-', '_', '.'; not starting with '.').
bool IsPlainStudyNumber(std::string_view text);

}  // namespace reportview
