/*
 * Holds the fixed rule-key names for the report pages and hands them out by territory, artefact,
 * shape or sector number. The disease keys of the three territories are written out once, and the
 * ischemia set is derived from them by text substitution on first use, so a changed defect key
 * carries over to its virtue counterpart. Artefact and shape lookups return null for an empty
 * column or an index out of range, which callers test before they show a rule that may be absent.
 * The full key list is gathered through the same lookups the pages use.
 */
#include "rule_keys.h"

#include "word_tables.h"

namespace reportview::keys {

namespace {

// Row order is the territory number. No position occurs in both lists of a row, so neither
// overwrites the other in TerritoryPage, and the two not_keys must stay in the order of kOthers
// there.
const TerritoryKeys kDefect[3] = {
    {{{"lad_defect_lateroanterior", 2}, {"lad_defect_inferoseptal", 5}},
     {{"lad_defect_septoinferior", 6},
      {"lad_defect_apical", 0},
      {"lad_defect_anterolateral", 1},
      {"lad_defect_septoanterior", 7},
      {"lad_defect_anteroseptal", 8}},
     {"lad_defect_not_lcx", "lad_defect_not_rca"},
     {"lad_virtue_strong_negative", "lad_virtue_some_negative", "lad_lesion_fixed"}},
    {{{"lcx_defect_anterolateral", 1}, {"lcx_defect_inferolateral", 4}},
     {{"lcx_defect_lateroanterior", 2}, {"lcx_defect_lateroinferior", 3}},
     {"lcx_defect_not_lad", "lcx_defect_not_rca"},
     {"lcx_virtue_strong_negative", "lcx_virtue_some_negative", "lcx_lesion_fixed"}},
    {{{"rca_defect_lateroinferior", 3}, {"rca_defect_septoinferior", 6}},
     {{"rca_defect_inferolateral", 4}, {"rca_defect_inferoseptal", 5}},
     {"rca_defect_not_lad", "rca_defect_not_lcx"},
     {"rca_virtue_strong_negative", "rca_virtue_some_negative", "rca_lesion_fixed"}},
};

const char *const kUndecidedFixed[2][2] = {
    {"lad_or_lcx_virtue_indeterminate_negative", "lad_or_lcx_lesion_fixed"},
    {"rca_or_lcx_virtue_indeterminate_negative", "rca_or_lcx_lesion_fixed"},
};

const char *const kArtefact[5] = {"breast_defect", "diaphragm", "ring_defect_artifact", "young_male_defect",
                                  "comma_defect"};
const char *const kArtefactSecond[5] = {"breast_virtue", nullptr, "ring_virtue_artifact", "young_male_virtue",
                                        "comma_virtue_really_defect"};
const char *const kShape[6] = {"apex_defect_shape", "ring_defect_shape", "blob_defect_shape",
                               nullptr,             "wrap_defect_shape", "win_defect_shape"};
const char *const kShapeSecond[6] = {"apex_virtue_shape", "ring_virtue_shape", "blob_virtue_shape",
                                     nullptr,             "wrap_virtue_shape", nullptr};

// The sign test comes before the cast, since a negative index would turn into a huge size_t.
template <size_t N>
const char *pick(const char *const (&table)[N], int j) {
  return j >= 0 && static_cast<size_t>(j) < N ? table[j] : nullptr;
}

// The ischemia pages use the disease keys with "virtue" in place of "defect".
std::string as_virtue(std::string key) {
  const size_t at = key.find("_defect_");
  // Both fragments are 8 characters long, so "rca_defect_not_lad" becomes "rca_virtue_not_lad"; a
  // key without the fragment passes unchanged.
  if (at != std::string::npos) key.replace(at, 8, "_virtue_");
  return key;
}

// The copy is built once, on the first call, and kDefect must be constructed by then. The
// infarction keys are copied as they are.
const TerritoryKeys *virtue_tables() {
  static const std::vector<TerritoryKeys> tables = [] {
    std::vector<TerritoryKeys> out(std::begin(kDefect), std::end(kDefect));
    for (TerritoryKeys &k : out) {
      for (auto *list : {&k.strength1, &k.strength2})
        for (PositionKey &key : *list) key.key = as_virtue(key.key);
      for (std::string &key : k.not_keys) key = as_virtue(key);
    }
    return out;
  }();
  return tables.data();
}

}  // namespace

const TerritoryKeys &territory(int t, bool ischemia) {
  if (t < 0 || t > 2) t = 0;
  return ischemia ? virtue_tables()[t] : kDefect[t];
}

const char *const *undecided_fixed(int u) { return kUndecidedFixed[u == 1 ? 1 : 0]; }

const char *artefact(int j) { return pick(kArtefact, j); }
const char *artefact_second(int j) { return pick(kArtefactSecond, j); }
const char *shape(int j) { return pick(kShape, j); }
const char *shape_second(int j) { return pick(kShapeSecond, j); }

std::string sector_level(int s, int level, bool virtue) {
  static constexpr char kLevelLetter[4] = {'b', 'm', 'p', 'd'};
  std::string key(words::sector_letters(s));
  // Level 1 with virtue false appends "m_defect_location" to the sector letters; a level outside
  // 0-3 adds no letter.
  if (level >= 0 && level < 4) key += kLevelLetter[level];
  key += virtue ? "_virtue_location" : "_defect_location";
  return key;
}

std::vector<std::string> all_rule_keys() {
  std::vector<std::string> all = {kNormal, kExplainCertainty, kApicalDefect, kApicalVirtue,
                                  kLadOrLcxDefect, kLadOrLcxDefect2, kLadOrLcxVirtue, kRcaOrLcxDefect,
                                  kRcaOrLcxVirtue};
  for (int t = 0; t < 3; ++t)
    for (bool ischemia : {false, true}) {
      const TerritoryKeys &k = territory(t, ischemia);
      all.insert(all.end(), std::begin(k.not_keys), std::end(k.not_keys));
      // Both tables hold the same infarction keys, so they are added for one of them only.
      if (!ischemia) all.insert(all.end(), std::begin(k.infarction), std::end(k.infarction));
    }
  for (int u = 0; u < 2; ++u) all.insert(all.end(), undecided_fixed(u), undecided_fixed(u) + 2);
  // Six steps cover the longer shape tables; for the five artefacts index 5 gives null and is
  // skipped.
  for (int j = 0; j < 6; ++j)
    for (const char *key : {artefact(j), artefact_second(j), shape(j), shape_second(j)})
      if (key) all.emplace_back(key);
  return all;
}

}  // namespace reportview::keys
