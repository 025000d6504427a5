// Reader of the segment value file (<study>.dat): two blocks of 32 segment
// values per defect.
#include <cstdio>

#include "findings_model.h"
#include "text_scanner.h"

namespace reportview {

// Returns 0 on success and -1 after printing a message. defect_count must be set beforehand,
// because it decides how many blocks are read.
int ReportModel::ReadSegmentValues() {
  using R = TextScanner::Result;
  const std::string name = study + ".dat";
  std::string contents;
  const FileRead read = read_small_file(path_of(name), &contents);
  if (read == FileRead::CannotOpen) {
    std::printf("Couldn't open %s\n", name.c_str());
    return -1;
  }
  if (read == FileRead::CloseError) {
    std::printf("Error in closing DataFile\n");
    return -1;
  }

  TextScanner in(contents);
  auto body = [&]() -> bool {
    if (read != FileRead::Ok) return false;
    std::string text;
    // The first four lines are skipped, but a file that lacks one of them is rejected.
    for (int i = 0; i < 4; ++i)
      if (in.line(&text) != R::Ok) return false;
    const int defects = defect_count < kMaxDefects ? defect_count : kMaxDefects;
    for (int d = 0; d < defects; ++d) {
      for (int block = 0; block < 2; ++block) {
        if (in.line(&text) != R::Ok) return false;  // the block's item count
        for (int j = 0; j < 32; ++j) {
          float value = 0;
          if (in.word(&text) != R::Ok || in.number(&value) != R::Ok) return false;
          in.skip_space();
          // The second block lies 32 places after the first, and kSegmentSlot maps file order to
          // slot order within each. Values are stored as they are read, so a later format error
          // leaves the earlier ones in place.
          segment_values[d][32 * block + kSegmentSlot[j]] = value;
        }
      }
    }
    return true;
  };
  if (!body()) {
    std::printf("Something is wrong with the format of %s\n", name.c_str());
    return -1;
  }
  return 0;
}

}  // namespace reportview
