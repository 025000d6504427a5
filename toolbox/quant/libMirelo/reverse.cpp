// reverse: normalises both studies of a polar map to 1000 at the maximum of
// the smoothed first study and subtracts them, also for the first study
// corrected by a decay-weighted subtraction of the second.
#include <algorithm>
#include <string>

#include "guarded_routine.h"
#include "idl_runtime.h"
#include "map_normalise.h"

namespace mirelo {
namespace {

// Copies the used part of study 2 (its own rows and samples per row).
void copy_half(const int16_t *from, int16_t *to) {
  const int r2 = geometry_word(from, 2, 2), n2 = geometry_word(from, 2, 4);
  for (int r = 0; r < r2; ++r)
    std::copy_n(from + quant::kStudy2Origin + r * quant::kMapSide, n2, to + quant::kStudy2Origin + r * quant::kMapSide);
}

}  // namespace
}  // namespace mirelo

GUARDED_CALL_EXTERNAL(reverse, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace mirelo;
  if (argc != 7) return -1;
  if (!arguments_present(argv, 7)) {
    idl::message("reverse: missing argument.");
    return -1;
  }
  // Everything is computed on copies and stored at the end, so a refused
  // call leaves the caller's arrays as they were.
  const Map study = load_map(argv[0]);
  if (std::string why = check_map_pair(study.data()); !why.empty()) {
    idl::message(("reverse: " + why + ".").c_str());
    return -1;
  }
  Map w = study, difference = load_map(argv[1]), corrected = load_map(argv[2]), corrected_difference = load_map(argv[3]);
  Map resampled{};

  copy_half(w.data(), corrected.data());
  if (!match_rows(w.data(), resampled.data())) {
    idl::message("reverse: resampled study 2 does not fit 16-bit counts.");
    return -1;
  }
  decay_subtract(w.data(), corrected.data());
  quant::copy_header_row(w.data(), corrected.data());

  resampled = w;
  quant::header_word(resampled.data(), 20) = quant::header_word(resampled.data(), 2);

  int row = 0, column = 0;
  find_reference_max(w.data(), w.data(), row, column);
  scale_halves(w.data(), w.data());
  difference_map(w.data(), difference.data());
  Map header_source = study;
  quant::copy_header_row(w.data(), difference.data());
  quant::copy_header_row(w.data(), header_source.data());

  const int r1 = geometry_word(w.data(), 1, 2), n1 = geometry_word(w.data(), 1, 4);
  for (int r = 0; r < r1; ++r)
    std::copy_n(corrected.data() + r * quant::kMapSide, n1, w.data() + r * quant::kMapSide);
  int ignored_row, ignored_column;
  find_reference_max(w.data(), corrected.data(), ignored_row, ignored_column);
  scale_halves(w.data(), corrected.data());
  difference_map(w.data(), corrected_difference.data());
  quant::copy_header_row(corrected.data(), corrected_difference.data());

  quant::copy_header_row(header_source.data(), static_cast<int16_t *>(argv[0]));
  store_map(difference, argv[1]);
  store_map(corrected, argv[2]);
  store_map(corrected_difference, argv[3]);
  store_map(resampled, argv[4]);
  *static_cast<int16_t *>(argv[5]) = static_cast<int16_t>(row);
  *static_cast<int16_t *>(argv[6]) = static_cast<int16_t>(column);
  return 0;
}
