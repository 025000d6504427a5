// Stand-in for the outside expert system: reads the segment value file that
// defsegread wrote and writes the findings file that the report viewer reads,
// naming the coronary territory of each defect and whether it reverses.
#pragma once

#include <string>

namespace road {

struct Findings {
  int defects = 0;
  std::string territory;  // "LAD", "LCX" or "RCA" of the first defect; empty without defects
  bool reversible = false;
};

// Reads <segment_file>, writes <findings_file>.  False with a reason on failure.
bool write_findings(const std::string &segment_file, const std::string &findings_file, const std::string &name,
                    const std::string &id, Findings &findings, std::string &error);

}  // namespace road
