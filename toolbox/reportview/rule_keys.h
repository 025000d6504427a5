// Rule keys the report pages look up in the findings and in "trans_rules".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace reportview::keys {

inline constexpr const char *kNormal = "UI_NORMAL";
inline constexpr const char *kExplainCertainty = "UI_EXPLCF";
inline constexpr const char *kApicalDefect = "lad_defect_apical";
inline constexpr const char *kApicalVirtue = "UI_VIRAPICAL";

// A key of a territory table with the region-class position it shows.
struct PositionKey {
  std::string key;
  int position;
};

struct TerritoryKeys {
  std::vector<PositionKey> strength1;
  std::vector<PositionKey> strength2;
  std::string not_keys[2];
  std::string infarction[3];  // two "negative" keys, then the fixed-lesion key
};

// Territory t (0 LAD, 1 LCX, 2 RCA); the ischemia tables hold the "virtue" keys.
const TerritoryKeys &territory(int t, bool ischemia);

// Undecided territories.
inline constexpr const char *kLadOrLcxDefect = "lad_or_lcx_defect_indeterminate";
inline constexpr const char *kLadOrLcxDefect2 = "lad_or_lcx_defect_indeterminate_2";
inline constexpr const char *kLadOrLcxVirtue = "lad_or_lcx_virtue_indeterminate";
inline constexpr const char *kRcaOrLcxDefect = "rca_or_lcx_defect_indeterminate";
inline constexpr const char *kRcaOrLcxVirtue = "rca_or_lcx_virtue_indeterminate";
// Fixed-lesion page keys of an undecided territory (0 LAD-or-LCX, 1 RCA-or-LCX).
const char *const *undecided_fixed(int u);

// Artefact and shape keys; null where a column has none.
const char *artefact(int j);
const char *artefact_second(int j);
const char *shape(int j);
const char *shape_second(int j);

// Sector-level key of sector s (0-7) at level 0-2 (b, m, p) or 3 (apical, d).
std::string sector_level(int s, int level, bool virtue);

// Every key whose rule text a page can show; the shipped rules cover them all.
std::vector<std::string> all_rule_keys();

}  // namespace reportview::keys
