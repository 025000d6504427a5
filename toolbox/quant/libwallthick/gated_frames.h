// The gated series and the steps that prepare it for the harmonic transform:
// last-frame count correction, row matching, smoothing in space and time.
#pragma once

#include <cstdint>

#include "polar_map.h"

namespace wallthick {

inline constexpr int kMaxFrames = 32;
inline constexpr int kMaxSamples = 64;

// Geometry of the series, from frame 0's header row.  Only study 1's half is
// used.
struct Geometry {
  int frames = 0;   // g
  int rows = 0;     // R
  int apical = 0;   // frame 0's apical ring count
  int samples = 0;  // n
  int slice_rows() const { return rows - apical; }
};

inline int16_t *frame_at(int16_t *series, int j) { return series + static_cast<long>(j) * quant::kMapWords; }
inline int frame_rows(const int16_t *frame) { return quant::header_word(frame, 2); }
inline int frame_apical(const int16_t *frame) { return quant::header_word(frame, 3); }

// round_nearest into a map word (low 16 bits).  A value that is not finite
// becomes 0 and one beyond the integer range is held at its edge first, so no
// conversion is ever undefined.
int16_t to_word(double value);

// Resamples `from` rows (n columns, 64-word stride) starting at src into `to`
// rows starting at dst, interpolating linearly between neighbouring rows.  src
// and dst may overlap.
void resample_rows(const int16_t *src, int from, int16_t *dst, int to, int n);

// Brings the last frame's total count to frame 0's; an empty last frame is
// left alone.
void rescale_last_frame(int16_t *series, const Geometry &geo);

// Resamples frame j's slice rows to frame 0's slice-row count when its row
// count differs, and sets its maximum word.
void match_frame_rows(int16_t *frame, const Geometry &geo);

// 3 x 3 binomial smoothing of the used pixels; rows repeat at the ends,
// columns wrap around.
void smooth_frame(int16_t *frame, const Geometry &geo);

// 1 2 1 smoothing of every used pixel over neighbouring frames of the cycle.
void smooth_in_time(int16_t *series, const Geometry &geo);

}  // namespace wallthick
