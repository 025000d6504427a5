// Hand-made input files for the viewer's tests: findings files, segment value
// files in the format the segment value writer produces, and a temporary folder.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace fixtures {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  void write(const std::string &name, const std::string &contents) const;

 private:
  std::string path_;
};

std::string read_file(const std::string &path);

using Values = std::array<float, 72>;

// 72 values, all zero except the given positions.
Values values(std::initializer_list<std::pair<int, float>> set);

struct Finding {
  std::string key;
  Values values{};
};

struct FindingsFile {
  std::string name = "DOE^JANE   ";
  std::string id = "12345.";
  std::string sex_sentence = "She is 61 years old.";
  std::vector<std::vector<Finding>> defects;
  bool crlf = false;
};

std::string findings_text(const FindingsFile &f);

// Segment values of one defect in the viewer's slot order (slot = 4 x sector
// + level, sectors al la li il is si sa as, levels basal to apical): 32 defect
// then 32 normalisation values.
using SegmentValues = std::array<float, 64>;

// The file the segment value writer makes (CR LF lines, "%s %f" segment lines
// in its own segment order).
std::string segment_value_text(const std::vector<SegmentValues> &defects);

// One defect: LAD disease (0.85) with moderate ischemia, the anterolateral
// wall strongly and the apex probably diseased, anterolateral reversibility.
FindingsFile lad_defect();
// The header line of every page for the default patient, and page 1 of lad_defect().
std::string header();
std::string lad_findings_page();

// The shipped translation rules.
std::string shipped_rules();

}  // namespace fixtures
