// The polar map shared by the quantitative modules: 64 x 64 16-bit words,
// row-major; rows 0-31 study 1, rows 32-62 study 2, row 63 the header row.
#pragma once

#include <cstdint>

namespace quant {

inline constexpr int kMapSide = 64;
inline constexpr int kMapWords = kMapSide * kMapSide;   // 4096
inline constexpr int kHeaderRow = 63;
inline constexpr int kHeaderStart = kHeaderRow * kMapSide;  // word 4032
inline constexpr int kStudy2Origin = 32 * kMapSide;       // word 2048
inline constexpr int kStudy1MaxRows = 32;
inline constexpr int kStudy2MaxRows = 31;
// Header words of study 2 lie this many words after those of study 1.
inline constexpr int kStudy2HeaderOffset = 18;

// Header word w (relative to the header row) of a map.
inline int16_t &header_word(int16_t *map, int w) { return map[kHeaderStart + w]; }
inline int16_t header_word(const int16_t *map, int w) { return map[kHeaderStart + w]; }

// Half-away-from-zero rounding: below 0 subtract 0.5, else add 0.5, then
// truncate toward zero.  2.5 -> 3, -2.5 -> -3, -0.4 -> 0.
int round_nearest(double value);

// Copies the header row (words 4032-4095) of src into dst; rows 0-62 of dst
// are untouched.
void copy_header_row(const int16_t *src, int16_t *dst);

}  // namespace quant
