/*
 * Turns a segment value file into a findings text. read_defects reduces each defect to the largest
 * value per region, in two sets: own and marker. write_findings then picks the territory with the
 * greatest own sum, compares the marker sum with it to decide on reversibility, and writes one
 * block per defect with rule keys and 72 certainties. The region index r follows kRegions
 * throughout, so the arrays, the sums and the certainty positions all depend on that order.
 */
#include "expert_system.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace road {

namespace {

// Region order of the findings' certainty positions 54-62 and 63-71.
constexpr std::array<const char *, 9> kRegions = {"la", "al", "li", "il", "apex", "is", "si", "sa", "as"};
// Territories by half-wall, as the bull's-eye outlines draw them.
int territory_of(const std::string &wall) {
  if (wall == "al" || wall == "as" || wall == "sa" || wall == "apex") return 0;  // LAD
  if (wall == "li" || wall == "la") return 1;                                      // LCX
  return 2;                                                                        // RCA
}
// Both tables are indexed by the number territory_of returns.
constexpr std::array<const char *, 3> kTerritory = {"LAD", "LCX", "RCA"};
constexpr std::array<const char *, 3> kKey = {"lad", "lcx", "rca"};

// The place word of a territory's findings for a region, or null.
const char *region_key(int territory, const std::string &region) {
  struct Entry {
    int territory;
    const char *region, *place;
  };
  // Wider than territory_of: a region can be named under a territory that does not get its weight.
  // For example, la adds to the LCX sum but still has a place word in an LAD defect. The apex has
  // one for LAD only.
  static const Entry table[] = {
      {0, "apex", "apical"},         {0, "al", "anterolateral"},     {0, "as", "anteroseptal"},
      {0, "sa", "septoanterior"},    {0, "la", "lateroanterior"},    {0, "is", "inferoseptal"},
      {0, "si", "septoinferior"},    {1, "al", "anterolateral"},     {1, "il", "inferolateral"},
      {1, "la", "lateroanterior"},   {1, "li", "lateroinferior"},    {2, "li", "lateroinferior"},
      {2, "si", "septoinferior"},    {2, "il", "inferolateral"},     {2, "is", "inferoseptal"},
  };
  for (const auto &e : table)
    if (e.territory == territory && region == e.region) return e.place;
  return nullptr;
}

struct Defect {
  // Largest own and marker value per region (order of kRegions).
  std::array<double, 9> own{}, marker{};
};

// Expects four head lines, the last with the defect count, then 66 lines per defect: a count line
// and 32 values for own, and the same for marker. The first defect's own values are thus lines[5]
// to lines[36], its marker values lines[38] to lines[69], and the next defect starts at lines[70].
// A count that is no number reads as 0 and gives no defects; a file that ends early is an error.
bool read_defects(const std::string &path, std::vector<Defect> &defects, std::string &error) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find('\r')));
  if (lines.size() < 4) {
    error = "cannot read " + path;
    return false;
  }
  const int count = std::atoi(lines[3].c_str());
  size_t at = 4;
  for (int d = 0; d < std::max(count, 0); ++d) {
    Defect defect;
    for (auto *values : {&defect.own, &defect.marker}) {
      ++at;  // item count line
      for (int j = 0; j < 32; ++j, ++at) {
        // The wall name takes the first two characters and the value starts at the fifth, hence
        // the least length of 5.
        if (at >= lines.size() || lines[at].size() < 5) {
          error = "short segment value file " + path;
          return false;
        }
        const std::string wall = lines[at].substr(0, 2);
        const double v = std::atof(lines[at].c_str() + 4);
        const bool apical = j < 8;  // level 0: the apex rings
        const std::string region = apical ? "apex" : wall;
        // An apical value counts twice, for the apex and for its own wall: 0.6 for il among the
        // first eight raises both entries to at least 0.6. The maxima start at 0, so negative
        // values have no effect.
        for (size_t r = 0; r < kRegions.size(); ++r)
          if (region == kRegions[r] || (apical && wall == kRegions[r])) (*values)[r] = std::max((*values)[r], v);
      }
    }
    defects.push_back(defect);
  }
  return true;
}

}  // namespace

bool write_findings(const std::string &segment_file, const std::string &findings_file, const std::string &name,
                    const std::string &id, Findings &findings, std::string &error) {
  std::vector<Defect> defects;
  if (!read_defects(segment_file, defects, error)) return false;
  findings = {};
  findings.defects = static_cast<int>(defects.size());

  std::ostringstream f;
  f << "KALDOR expert system findings\nSynthetic study\n\n\n" << name << "\n\nX-ray number is " << id << ".\n";
  f << "He is 58 years old.\nThe Thallium Bullseye contains " << defects.size() << " defect(s).\n";
  for (size_t d = 0; d < defects.size(); ++d) {
    const Defect &defect = defects[d];
    // Territory: the one whose half-walls carry the most defect certainty.
    std::array<double, 3> weight{}, reversal{};
    for (size_t r = 0; r < kRegions.size(); ++r) {
      weight[territory_of(kRegions[r])] += std::max(0.0, defect.own[r]);
      reversal[territory_of(kRegions[r])] += std::max(0.0, defect.marker[r]);
    }
    // The first maximum wins, so a tie goes to the earlier territory, and a defect without any
    // weight to LAD.
    const int t = static_cast<int>(std::max_element(weight.begin(), weight.end()) - weight.begin());
    // Marker sum of at least half the own sum, both within the chosen territory: with 1.2 own, 0.6
    // marker is enough.
    const bool reversible = reversal[t] >= 0.5 * weight[t];
    if (d == 0) findings.territory = kTerritory[t], findings.reversible = reversible;

    std::array<double, 72> v{};
    // Each territory has its own group of three, 7 apart: positions 4 to 6, 11 to 13 and 18 to 20.
    // The others stay 0.
    v[4 + 7 * t] = 0.9;                          // disease
    v[5 + 7 * t] = reversible ? 0.85 : 0.1;      // ischemia
    v[6 + 7 * t] = reversible ? 0.1 : 0.85;      // infarction
    v[35] = 0.95, v[36] = 0.05;                  // abnormal, normal
    for (size_t r = 0; r < kRegions.size(); ++r) {
      v[54 + r] = std::clamp(defect.own[r], 0.0, 1.0);
      v[63 + r] = std::clamp(defect.marker[r], 0.0, 1.0);
    }
    // One finding per involved region of the territory, as the expert
    // system names them (its rule keys); each carries the defect's certainties.
    std::vector<std::string> keys;
    for (size_t r = 0; r < kRegions.size(); ++r) {
      const char *place = region_key(t, kRegions[r]);
      if (!place || defect.own[r] < 0.4) continue;
      keys.push_back(std::string(kKey[t]) + "_defect_" + place);
      if (reversible) keys.push_back(std::string(kKey[t]) + "_virtue_" + place);
    }
    // Keeps at least one key in each block when no region with a place word reaches 0.4.
    if (keys.empty()) keys.push_back(std::string(kKey[t]) + "_lesion_fixed");
    f << "\n \n DEFECT: " << d + 1 << " \n \n";
    for (const auto &key : keys) {
      f << key;
      for (size_t i = 0; i < v.size(); ++i) {
        char num[16];
        // Twelve values a line, so 72 make six lines. All lie in [0, 1], so the text is at most 7
        // characters and fits num.
        std::snprintf(num, sizeof num, "%s%.3f", i % 12 == 0 ? "\n " : " ", v[i]);
        f << num;
      }
      f << "\n";
    }
    f << "END\n DEFECT: " << d + 1 << "\n";
  }
  const std::string temp = findings_file + ".part";
  {
    // The inner scope closes the stream before the rename, so findings_file is replaced only by a
    // fully written text.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << f.str();
    if (!out.flush()) {
      error = "cannot write " + findings_file;
      return false;
    }
  }
  if (std::rename(temp.c_str(), findings_file.c_str()) != 0) {
    std::remove(temp.c_str());
    error = "cannot write " + findings_file;
    return false;
  }
  return true;
}

}  // namespace road
