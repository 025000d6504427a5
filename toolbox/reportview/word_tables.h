// Fixed words the report pages are built from.  Every lookup is bounded: an
// index outside a table (a certainty class of -1 included) gives "".
#pragma once

#include <array>
#include <string_view>

namespace reportview::words {

std::string_view ordinal(int defect);         // "first" ... "fifth"
std::string_view cardinal(int number);        // 1 -> "one" ... 5 -> "five"
std::string_view adverb(int cls);             // "equivocally", "possibly", "probably", "is"
std::string_view verb(int cls);               // " is", " is", " is", ""
std::string_view degree(int cls);             // "undetermined", "minor", "moderate", "major"
std::string_view reversibility_degree(int cls);
std::string_view side(int index);             // lateral, inferior, septal, anterior
std::string_view oblique(int index);          // anterolateral ... anteroseptal
std::string_view territory(int index);        // LAD, LCX, RCA, LAD-or-LCX, RCA-or-LCX
std::string_view level(int index);            // basal ... apical
std::string_view artefact_article(int j);
std::string_view artefact_name(int j);
std::string_view shape_article(int j);
std::string_view shape_name(int j);
std::string_view certainty_statement(int e);  // 22 statements of the certainty page

// Half-wall position p (1 to 8) and sector s (0 to 7, s = p - 1).
int half_wall_side(int p);
int half_wall_oblique(int p);

// Two-letter name of sector s in ring order: al, la, li, il, is, si, sa, as.
std::string_view sector_letters(int s);

constexpr int kArtefacts = 5;
constexpr int kShapes = 6;
constexpr int kStatements = 22;

}  // namespace reportview::words
