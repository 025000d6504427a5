// thickening: first-harmonic analysis of a gated series of polar maps.  Gives
// the amplitude, the thickening signed by phase, the phase and the thickening
// class of every used pixel of study 1, and the thickening once more in each
// frame's own row geometry.
#include <algorithm>
#include <string>
#include <vector>

#include "argument_count.h"
#include "first_harmonic.h"
#include "gated_frames.h"
#include "guarded_routine.h"
#include "idl_runtime.h"
#include "phase_classes.h"
#include "polar_map.h"

namespace wallthick {
namespace {

using quant::kMapSide;

// Reads the geometry and checks every frame against the limits the steps rely
// on, so that no step reads or writes outside a frame's study-1 half.
std::string read_geometry(int g, int16_t *series, Geometry &geo) {
  if (g < 1 || g > kMaxFrames) return "frame count must be 1 to 32";
  geo.frames = g;
  geo.rows = frame_rows(series);
  geo.apical = frame_apical(series);
  geo.samples = quant::header_word(series, 4);
  if (geo.rows < 1 || geo.rows > quant::kStudy1MaxRows) return "row count of frame 0 must be 1 to 32";
  if (geo.apical < 0 || geo.apical > geo.rows) return "apical ring count of frame 0 outside its rows";
  if (geo.samples < 1 || geo.samples > kMaxSamples) return "samples per row must be 1 to 64";
  for (int j = 1; j < g; ++j) {
    const int16_t *f = frame_at(series, j);
    const int rows = frame_rows(f), apical = frame_apical(f);
    const std::string which = "frame " + std::to_string(j);
    if (rows < 1 || rows > quant::kStudy1MaxRows) return "row count of " + which + " must be 1 to 32";
    if (apical < 0 || apical > rows) return "apical ring count of " + which + " outside its rows";
    if (rows == geo.rows) continue;
    const int own_slices = rows - apical;
    if (geo.slice_rows() < 1 || own_slices < 1) return which + " needs slice rows to be matched";
    if (apical + geo.slice_rows() > quant::kStudy1MaxRows || geo.apical + own_slices > quant::kStudy1MaxRows)
      return "slice rows of " + which + " do not fit the half when matched";
  }
  return {};
}

int16_t largest_used(const int16_t *map, const Geometry &geo) {
  int16_t largest = 0;
  for (int r = 0; r < geo.rows; ++r)
    for (int c = 0; c < geo.samples; ++c) largest = std::max(largest, map[r * kMapSide + c]);
  return largest;
}

// Amplitude (argument 3), thickening (4) and phase (5) of every used pixel.
void harmonic_maps(int16_t *series, const Geometry &geo, int16_t *amplitude, int16_t *thick, int16_t *phase) {
  std::vector<double> x(geo.frames);
  for (int r = 0; r < geo.rows; ++r)
    for (int c = 0; c < geo.samples; ++c) {
      const int w = r * kMapSide + c;
      for (int j = 0; j < geo.frames; ++j) x[j] = frame_at(series, j)[w];
      const Harmonic h = first_harmonic(x);
      amplitude[w] = to_word(2 * h.amplitude);
      // A pixel whose mean equals its amplitude has no thickening to report.
      const double base = h.mean - h.amplitude;
      thick[w] = base == 0 ? 0 : to_word(2 * h.amplitude / base * 1000);
      phase[w] = std::min<int16_t>(to_word(h.phase * 57.29577951), 359);
    }
  // Static frames have no largest amplitude to scale by; the map stays 0.
  const int16_t top = largest_used(amplitude, geo);
  if (top <= 0) return;
  for (int r = 0; r < geo.rows; ++r)
    for (int c = 0; c < geo.samples; ++c) {
      int16_t &v = amplitude[r * kMapSide + c];
      v = to_word(static_cast<double>(v) / top * 1000);
    }
}

void copy_header_with_largest(const int16_t *frame0, int16_t *map, const Geometry &geo) {
  quant::copy_header_row(frame0, map);
  quant::header_word(map, 16) = largest_used(map, geo);
}

// Output map j: the signed thickening, its slice rows returned to frame j's
// own row count.
void frame_maps(const int16_t *series, const int16_t *thick, int16_t *out, const Geometry &geo) {
  for (int j = 0; j < geo.frames; ++j) {
    const int16_t *f = series + static_cast<long>(j) * quant::kMapWords;
    int16_t *map = frame_at(out, j);
    std::copy_n(thick, quant::kMapWords, map);
    if (frame_rows(f) == geo.rows) continue;
    int16_t *first_slice = map + geo.apical * kMapSide;
    resample_rows(first_slice, geo.slice_rows(), first_slice, frame_rows(f) - frame_apical(f), geo.samples);
  }
}

// The call's own copies of the caller's arrays.  Every step works on them and
// they go back only when all steps are done: a call that cannot get its
// memory leaves the caller's series and maps as they were.
class CallArrays {
 public:
  CallArrays(void *argv[], int frames)
      : series_(copy_of(argv[1], frames)),
        out_frames_(copy_of(argv[2], frames)),
        amplitude_(copy_of(argv[3], 1)),
        thick_(copy_of(argv[4], 1)),
        phase_(copy_of(argv[5], 1)),
        classes_(copy_of(argv[6], 1)) {}

  int16_t *series() { return series_.data(); }
  int16_t *out_frames() { return out_frames_.data(); }
  int16_t *amplitude() { return amplitude_.data(); }
  int16_t *thick() { return thick_.data(); }
  int16_t *phase() { return phase_.data(); }
  int16_t *classes() { return classes_.data(); }

  // Writes every array back; allocates nothing.
  void give_back(void *argv[]) const {
    const std::vector<int16_t> *arrays[] = {&series_, &out_frames_, &amplitude_, &thick_, &phase_, &classes_};
    for (int i = 0; i < 6; ++i) std::copy(arrays[i]->begin(), arrays[i]->end(), static_cast<int16_t *>(argv[i + 1]));
  }

 private:
  static std::vector<int16_t> copy_of(const void *array, int maps) {
    const auto *words = static_cast<const int16_t *>(array);
    return std::vector<int16_t>(words, words + static_cast<long>(maps) * quant::kMapWords);
  }

  std::vector<int16_t> series_, out_frames_, amplitude_, thick_, phase_, classes_;
};

}  // namespace
}  // namespace wallthick

GUARDED_CALL_EXTERNAL(thickening, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace wallthick;
  if (argc != 7) {
    quant::report_argument_count("thickening:", 7, argc);
    return -1;
  }
  if (std::find(argv, argv + 7, nullptr) != argv + 7) {
    idl::message("thickening:  an argument has no address");
    return -1;
  }
  const int g = *static_cast<int16_t *>(argv[0]);
  Geometry geo;
  if (std::string why = read_geometry(g, static_cast<int16_t *>(argv[1]), geo); !why.empty()) {
    idl::message(("thickening:  " + why).c_str());
    return -1;
  }
  CallArrays arrays(argv, g);
  int16_t *series = arrays.series();
  int16_t *amplitude = arrays.amplitude(), *thick = arrays.thick(), *phase = arrays.phase();
  rescale_last_frame(series, geo);
  for (int j = 0; j < g; ++j) {
    if (j >= 1) match_frame_rows(frame_at(series, j), geo);
    smooth_frame(frame_at(series, j), geo);
  }
  smooth_in_time(series, geo);
  harmonic_maps(series, geo, amplitude, thick, phase);
  copy_header_with_largest(series, thick, geo);
  copy_header_with_largest(series, phase, geo);
  copy_header_with_largest(series, amplitude, geo);
  classify(series, phase, thick, arrays.classes(), geo);
  frame_maps(series, thick, arrays.out_frames(), geo);
  arrays.give_back(argv);
  return 1;
}
