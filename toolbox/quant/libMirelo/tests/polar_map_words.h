#pragma once

#include <cstdint>

// The polar maps the module's tests pass: 64 words a row, the second study's
// map 2048 words after the first, and -7 for a sample the module leaves unset.
inline constexpr int16_t kUnset = -7;
inline constexpr int kStudy2 = 2048;

inline int at(int row, int col) { return row * 64 + col; }
