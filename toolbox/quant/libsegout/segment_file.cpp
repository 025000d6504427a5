/*
 * Builds the whole segment text in memory and publishes it under its path in a separate step.
 * format_segment_file appends the header lines and then, per defect, the own and the marker list,
 * each as a count line and a block of 32 segment lines. The put_ helpers all append to the one
 * output string and end their lines themselves.
 */
#include "segment_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <cstdio>

#include "PublishWritten.h"
#include "StagedFiles.h"

namespace segout {
namespace {

// Indexed by level * 8 + sector, one row per level: level 1, sector 2 is entry 10, "sap ".
constexpr const char *kSegmentNames[kSegments] = {
    "ald ", "asd ", "sad ", "sid ", "isd ", "ild ", "lid ", "lad ",  //
    "alp ", "asp ", "sap ", "sip ", "isp ", "ilp ", "lip ", "lap ",  //
    "alm ", "asm ", "sam ", "sim ", "ism ", "ilm ", "lim ", "lam ",  //
    "alb ", "asb ", "sab ", "sib ", "isb ", "ilb ", "lib ", "lab ",
};
constexpr size_t kNameColumns = 74;
constexpr size_t kNameLimit = 50;
constexpr size_t kIdLimit = 25;
constexpr const char *kLineEnd = "\r\n";

void put_int(std::string &out, const char *format, int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, v);
  out += buf;
  out += kLineEnd;
}

// "%s %f" without depending on the process locale.
void put_segment(std::string &out, int segment, float value) {
  // Room for the longest finite float: a sign, 39 digits, the point and six decimals make 47
  // characters.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value), std::chars_format::fixed, 6);
  out += kSegmentNames[segment];
  out += ' ';
  out.append(buf, res.ptr);
  out += kLineEnd;
}

void put_block(std::string &out, const float values[kSegments]) {
  for (int s = 0; s < kSegments; ++s) put_segment(out, s, values[s]);
}

}  // namespace

std::string format_segment_file(const FileHeader &header, int defects, const DefectValues values[]) {
  std::string out;
  const std::string name = header.name.substr(0, kNameLimit);
  const std::string id = header.id.substr(0, kIdLimit);
  out += name;
  // The two limits add up to 75, one more than the columns, so without this test the unsigned
  // subtraction could wrap.
  if (name.size() + id.size() < kNameColumns) out.append(kNameColumns - name.size() - id.size(), ' ');
  out += id;
  out += kLineEnd;
  put_int(out, "%2d", header.line2);
  out += header.male ? "male  " : "female";
  out += kLineEnd;
  put_int(out, "%1d", defects);

  // A study without defects still gets two full blocks, all -1; their count is a bare "0", while
  // the counts below are padded to " 0".
  if (defects == 0) {
    float unset[kSegments];
    std::fill(std::begin(unset), std::end(unset), -1.0f);
    for (int list = 0; list < 2; ++list) {
      out += "0";
      out += kLineEnd;
      put_block(out, unset);
    }
  }
  for (int d = 0; d < defects; ++d) {
    put_int(out, "%2d", values[d].own_count);
    put_block(out, values[d].own);
    put_int(out, "%2d", values[d].marker_count);
    put_block(out, values[d].marker);
  }
  return out;
}

bool replace_file(const std::string &path, const std::string &text) {
  // Written whole under a work name beside the output (a killed writer's is
  // cleared by the next one there), synced, named, and the folder synced.
  fileio::RecoverFolder(fileio::FolderPart(path));
  return fileio::PublishText(path, text, 0666) == 0;
}

}  // namespace segout
