/*
 * Builds the input the viewer's tests feed in, and the page text they expect back. A test fills a
 * FindingsFile or SegmentValues, findings_text or segment_value_text turns it into file text, and
 * TempDir::write puts that into a folder that lives as long as the TempDir object. The builders
 * share no state. The texts in header and lad_findings_page are written by hand, so they must
 * change together with the FindingsFile defaults and lad_defect.
 */
#include "fixtures.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fixtures {

TempDir::TempDir() {
  // mkdtemp needs the six trailing X characters and overwrites them in place, so pattern holds the
  // real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "merivox-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string &name, const std::string &contents) const {
  // Binary mode keeps CR LF exactly as built. An existing file is replaced, which lets a test
  // write the same name twice.
  std::ofstream out(file(name), std::ios::binary);
  out << contents;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Values values(std::initializer_list<std::pair<int, float>> set) {
  Values v{};
  // at() throws for a position outside 0 to 71, and a negative one becomes a huge size_t and
  // throws too. A repeated position keeps its last value.
  for (const auto &[position, value] : set) v.at(static_cast<size_t>(position)) = value;
  return v;
}

namespace {

std::string with_line_ends(const std::string &text, bool crlf) {
  if (!crlf) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::string findings_text(const FindingsFile &f) {
  std::string t;
  t += "KALDOR expert system consultation\n";
  t += "Myocardial perfusion SPECT, stress and rest\n";
  t += "Knowledge base: perfusion findings\n";
  t += "Patient:\n";
  t += f.name + "\n";
  t += "Identification follows.\n";
  t += "X-ray number is " + f.id + "\n";
  t += f.sex_sentence + "\n";
  t += "The Thallium Bullseye contains " + std::to_string(f.defects.size()) + " defect(s).\n";
  for (size_t k = 0; k < f.defects.size(); ++k) {
    t += "\n \n DEFECT:" + std::to_string(k + 1) + " \n \n";
    for (const Finding &finding : f.defects[k]) {
      t += finding.key;
      for (float v : finding.values) {
        char buffer[32];
        // A value too long for the buffer, such as 1e30, is cut to 31 characters.
        std::snprintf(buffer, sizeof buffer, " %.3f", v);
        t += buffer;
      }
      t += "\n";
    }
    t += "END\n DEFECT:" + std::to_string(k + 1) + "\n";
  }
  return with_line_ends(t, f.crlf);
}

std::string segment_value_text(const std::vector<SegmentValues> &defects) {
  // The writer's segment order: levels apical, mid-apical, mid-basal, basal,
  // each with the half-walls al, as, sa, si, is, il, li, la.
  static const char *const kLevelLetter = "dpmb";
  static const char *const kFileSectors[8] = {"al", "as", "sa", "si", "is", "il", "li", "la"};
  static const int kRingSector[8] = {0, 7, 6, 5, 4, 3, 2, 1};
  std::string t;
  std::string line1 = "DOE^JANE";
  // Padding to 74 characters fixes the column where the id starts, whatever the name's length.
  line1.resize(74, ' ');
  t += line1 + "12345\r\n";
  t += " 1\r\nfemale\r\n";
  t += std::to_string(defects.size()) + "\r\n";
  for (const SegmentValues &d : defects) {
    for (int block = 0; block < 2; ++block) {
      t += " 3\r\n";
      for (int j = 0; j < 32; ++j) {
        const int file_level = j / 8;
        const int sector = kRingSector[j % 8];
        // The file runs apical to basal but slots run basal to apical, hence 3 - file_level. For j
        // = 9 the line is "asp": sector 7, file level 1, slot 4 * 7 + 2 = 30.
        const int slot = 4 * sector + (3 - file_level);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s%c  %f\r\n", kFileSectors[j % 8], kLevelLetter[file_level],
                      d[32 * block + slot]);
        t += buffer;
      }
    }
  }
  return t;
}

std::string header() { return "Name: DOE^JANE  ID: 12345   Sex: Female   Age: 61\n\n"; }

FindingsFile lad_defect() {
  FindingsFile f;
  // 0.85 at 54 and 55 reads as "is diseased" on the expected page, and 0.5 at 58 as "probably" for
  // the apical wall.
  f.defects.push_back({{"lad_defect_apical", values({{4, 0.5f}})},
                       {"lad_defect_anterolateral",
                        values({{4, 0.85f}, {5, 0.6f}, {6, 0.1f}, {35, 0.8f}, {36, 0.1f}, {54, 0.85f}, {55, 0.85f},
                                {58, 0.5f}, {63, 0.5f}, {64, 0.5f}})}});
  return f;
}

std::string lad_findings_page() {
  // Appended, not header() + "...": gcc 12 then sees no false out-of-bounds copy.
  return header().append(
    "FINDINGS:\n"
    "One contiguous count deficit was found in the myocardial perfusion distribution.  Count deficits not "
    "reported below were deemed to be statistically insignificant at the specified sensitivity/specificity.\n"
    "This area, which is diseased, is mainly located in the anterolateral wall. It probably is extended to the "
    "apical wall. There is moderate evidence of reversibility.\n"
    "\n"
    "IMPRESSION:\n");
}

std::string shipped_rules() { return read_file(TRANS_RULES_PATH); }

}  // namespace fixtures
