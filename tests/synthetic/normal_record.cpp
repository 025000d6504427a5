/*
 * Builds a record in which every level and column of a block holds the same design value, and
 * converts word vectors to and from bytes. record_words undoes record_bytes, low byte first.
 */
#include "normal_record.h"

namespace synthetic {

std::vector<int16_t> make_normal_record(const NormalDesign &d) {
  std::vector<int16_t> r(7680, 0);
  for (int block = 0; block < 5; ++block) {
    const bool marker = block >= 3;  // normalised difference maps: mean 0
    for (int level = 0; level < 12; ++level)
      for (int c = 0; c < 40; ++c) {
        r[1536 * block + 64 * level + c] = static_cast<int16_t>(marker ? 0 : d.mean);
        // The deviations start 768 words after the means, 12 levels of 64 words: block 3, level 2,
        // column 0 is word 4608 + 768 + 128 = 5504.
        r[1536 * block + 768 + 64 * level + c] = static_cast<int16_t>(marker ? d.marker_sd : d.sd);
      }
  }
  // Parameter words sit in the unused columns 40-63 of block 0's first rows.
  r[43] = static_cast<int16_t>(d.width100);
  r[45] = static_cast<int16_t>(d.type);
  // Word 107 is row 1, column 43, so the profiles fill columns 43-49 of rows 1-5.
  for (int kind = 0; kind < 5; ++kind)
    for (int v = 0; v < 7; ++v) r[107 + 64 * kind + v] = static_cast<int16_t>(kind < 3 ? d.limit_sd100 : d.marker_sd100);
  return r;
}

std::string record_bytes(const std::vector<int16_t> &record) {
  std::string bytes;
  bytes.reserve(record.size() * 2);
  for (int16_t w : record) {
    const auto u = static_cast<uint16_t>(w);
    bytes.push_back(static_cast<char>(u & 0xff));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// An odd last byte is dropped: 5 bytes give 2 words.
std::vector<int16_t> record_words(const std::string &bytes) {
  std::vector<int16_t> words(bytes.size() / 2);
  for (size_t i = 0; i < words.size(); ++i)
    words[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return words;
}

}  // namespace synthetic
