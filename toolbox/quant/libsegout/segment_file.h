// The segment value file: four header lines, then per defect its own and its
// marker values under the 32 segment names.  Lines end in CR LF.
#pragma once

#include <string>

#include "segment_values.h"

namespace segout {

struct FileHeader {
  std::string name;  // at most 50 characters are used
  std::string id;    // at most 25 characters are used
  int line2 = 0;
  bool male = false;
};

std::string format_segment_file(const FileHeader &header, int defects, const DefectValues values[]);

// Writes the text to a new file beside path and renames it into place, so a
// failure never leaves a partial file at path.  False when it cannot.
bool replace_file(const std::string &path, const std::string &text);

}  // namespace segout
