/*
 * Turns small class and position numbers into the fixed English words from which report sentences
 * are put together. The lookup functions pass their index to one bounded template, pick, so a
 * number outside a table yields an empty word instead of a bad read. The views point at string
 * literals and stay valid for the whole run. Several tables are meant to be read side by side with
 * the same index, so their entries must be reordered together.
 */
#include "word_tables.h"

#include <cstddef>

namespace reportview::words {

namespace {

// N is deduced from the table, so the bound follows when a table grows. The negative test comes
// first because the cast would turn -1 into a huge value.
template <size_t N>
std::string_view pick(const std::array<std::string_view, N> &table, int index) {
  if (index < 0 || static_cast<size_t>(index) >= N) return {};
  return table[static_cast<size_t>(index)];
}

constexpr std::array<std::string_view, 5> kOrdinal = {"first", "second", "third", "fourth", "fifth"};
constexpr std::array<std::string_view, 5> kCardinal = {"one", "two", "three", "four", "five"};
// Indexed by certainty class and paired with kVerb. Class 3 already holds the verb itself, which
// is why its kVerb entry is empty.
constexpr std::array<std::string_view, 4> kAdverb = {"equivocally", "possibly", "probably", "is"};
// The leading space belongs to the word, so callers join adverb and verb directly without getting
// a double or trailing space for class 3.
constexpr std::array<std::string_view, 4> kVerb = {" is", " is", " is", ""};
constexpr std::array<std::string_view, 4> kDegree = {"undetermined", "minor", "moderate", "major"};
// Differs from kDegree only at class 1, "some" instead of "minor".
constexpr std::array<std::string_view, 4> kReversibilityDegree = {"undetermined", "some", "moderate", "major"};
constexpr std::array<std::string_view, 4> kSide = {"lateral", "inferior", "septal", "anterior"};
constexpr std::array<std::string_view, 4> kOblique = {"anterolateral", "inferolateral", "inferoseptal",
                                                      "anteroseptal"};
constexpr std::array<std::string_view, 5> kTerritory = {"LAD", "LCX", "RCA", "LAD-or-LCX", "RCA-or-LCX"};
constexpr std::array<std::string_view, 4> kLevel = {"basal", "mid-basal", "mid-apical", "apical"};
// Articles carry their own trailing space, so an entry without an article adds nothing in front of
// the name.
constexpr std::array<std::string_view, 5> kArtefactArticle = {"", "", "", "a ", "an "};
constexpr std::array<std::string_view, 5> kArtefactName = {"breast attenuation", "diaphragmatic attenuation",
                                                           "improper base selection", "young male variant",
                                                           "anteroapical variant"};
constexpr std::array<std::string_view, 6> kShapeArticle = {"an ", "a ", "a ", "", "a ", "a "};
// Entry 3 is empty here and in kShapeArticle; the statement with the same position,
// kStatement[19], calls that shape standard.
constexpr std::array<std::string_view, 6> kShapeName = {"apical", "basal-ring",      "blob",
                                                        "",       "wrap-around-LAD", "normal variant"};
// Entries 11 to 15 follow the order of kArtefactName and 16 to 21 that of kShapeName.
constexpr std::array<std::string_view, 22> kStatement = {
    "a blackout area shows disease",
    "a blackout area shows reversibility",
    "a blackout area has a reduction in counts",
    "a diseased area has a normalization in counts",
    "this patient can be regarded as normal",
    "this patient can be regarded as abnormal",
    "there is a perfusion defect",
    "the perfusion is reversed",
    "the perfusion reduction is fixed",
    "a vessel has a reduction in counts",
    "a vessel has a normalization in counts",
    "there is breast attenuation",
    "there is diaphragmatic attenuation",
    "there is an improper base selection",
    "there is a young male variant",
    "there is an anteroapical variant",
    "the area shape is apical",
    "the area shape is a ring",
    "the area shape is a blob",
    "the area shape is standard",
    "the area shape is wrap-around-LAD",
    "the area shape indicates a normal variant",
};
// The first letter is the side the sector lies on, the second the other side of its oblique wall:
// sector 4, "is", is the inferior side of the inferoseptal wall.
constexpr std::array<std::string_view, 8> kSectorLetters = {"al", "la", "li", "il", "is", "si", "sa", "as"};

}  // namespace

std::string_view ordinal(int defect) { return pick(kOrdinal, defect); }
// Takes a count starting at 1, unlike ordinal, which takes an index starting at 0. A count of 0
// becomes index -1 and gives "".
std::string_view cardinal(int number) { return pick(kCardinal, number - 1); }
std::string_view adverb(int cls) { return pick(kAdverb, cls); }
std::string_view verb(int cls) { return pick(kVerb, cls); }
std::string_view degree(int cls) { return pick(kDegree, cls); }
std::string_view reversibility_degree(int cls) { return pick(kReversibilityDegree, cls); }
std::string_view side(int index) { return pick(kSide, index); }
std::string_view oblique(int index) { return pick(kOblique, index); }
std::string_view territory(int index) { return pick(kTerritory, index); }
std::string_view level(int index) { return pick(kLevel, index); }
std::string_view artefact_article(int j) { return pick(kArtefactArticle, j); }
std::string_view artefact_name(int j) { return pick(kArtefactName, j); }
std::string_view shape_article(int j) { return pick(kShapeArticle, j); }
std::string_view shape_name(int j) { return pick(kShapeName, j); }
std::string_view certainty_statement(int e) { return pick(kStatement, e); }
std::string_view sector_letters(int s) { return pick(kSectorLetters, s); }

// Positions 1 and 8 are both anterior: 1 / 2 - 1 = -1 is mapped to 3, and 8 / 2 - 1 is 3 already.
// Position 0 would also give 3, a valid index that pick cannot reject, so p must be at least 1.
int half_wall_side(int p) {
  const int side_index = p / 2 - 1;
  return side_index < 0 ? 3 : side_index;
}

// Positions 1 and 2 give 0, 7 and 8 give 3.
int half_wall_oblique(int p) { return (p - 1) / 2; }

}  // namespace reportview::words
