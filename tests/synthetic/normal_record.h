// A synthetic normal-database record for the bundled study: 7680 16-bit words
// (five blocks of mean and standard deviation by level and column, the limit
// transition width, the record type and five limit profiles), laid out as the
// comparison routines read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace synthetic {

struct NormalDesign {
  int mean = 1000;          // normal count at every level and column
  int sd = 80;              // its standard deviation
  int marker_sd = 60;       // standard deviation of the normalised difference
  int limit_sd100 = 250;    // perfusion limits (standard deviations x 100)
  int marker_sd100 = 200;   // reversibility limits
  int width100 = 250;       // limit transition width x 100
  int type = 1;             // record type
};

std::vector<int16_t> make_normal_record(const NormalDesign &d = {});

// The record as the bytes of its file (little-endian words).
std::string record_bytes(const std::vector<int16_t> &record);
std::vector<int16_t> record_words(const std::string &bytes);

}  // namespace synthetic
