// Wall-clock seconds for the progress records.  The clock is a plain
// function so that tests can run the records on a clock of their own.
#pragma once

#include <cstdint>
#include <ctime>

using ProgressClock = std::int64_t (*)();

inline std::int64_t ProgressClockNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Rounds a non-negative percentage the records' way: +0.5, truncated.
inline std::int32_t RoundPercent(double value) { return static_cast<std::int32_t>(value + 0.5); }
