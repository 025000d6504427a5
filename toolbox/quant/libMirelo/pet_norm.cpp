// pet_norm: normalises both studies of a polar map at a reference pixel the
// caller names, subtracts them, and rescales the second study of a further
// map by the ratio of the two normalisation factors.
#include <string>

#include "guarded_routine.h"
#include "idl_runtime.h"
#include "map_normalise.h"

namespace mirelo {
namespace {

int refuse(const std::string &why) {
  idl::message(("pet_norm: " + why + ".").c_str());
  return -1;
}

// P's study 2 (rows and samples per row of M's study 2) scaled by the factor
// ratio, capped at M's maximum count.
void ratio_scale_half(const int16_t *m, int16_t *p) {
  using quant::header_word;
  const int16_t f1 = header_word(m, 15), f2 = header_word(m, 33), cap = header_word(m, 16);
  const float ratio = f1 != 0 ? static_cast<float>(f2) / static_cast<float>(f1) : 1.0f;
  const int r2 = geometry_word(m, 2, 2), n2 = geometry_word(m, 2, 4);
  int16_t *h2 = p + quant::kStudy2Origin;
  for (int r = 0; r < r2; ++r)
    for (int c = 0; c < n2; ++c) {
      int16_t &v = h2[r * quant::kMapSide + c];
      const int scaled = quant::round_nearest(ratio * v);
      v = static_cast<int16_t>(scaled > cap ? cap : scaled);
    }
}

}  // namespace
}  // namespace mirelo

GUARDED_CALL_EXTERNAL(pet_norm, -1, idl::message)(int32_t argc, void *argv[]) {
  using namespace mirelo;
  if (argc != 5) return -1;
  if (!arguments_present(argv, 5)) return refuse("missing argument");
  Map m = load_map(argv[0]);
  if (std::string why = check_map_pair(m.data()); !why.empty()) return refuse(why);
  const int row = *static_cast<const int16_t *>(argv[3]), column = *static_cast<const int16_t *>(argv[4]);
  if (row < 0 || row >= geometry_word(m.data(), 1, 2) || column < 0 || column >= geometry_word(m.data(), 1, 4))
    return refuse("reference pixel outside the map's rows and samples");

  Map l = m, work{}, p = load_map(argv[1]), difference = load_map(argv[2]);
  if (!match_rows(l.data(), work.data()) || !match_rows(m.data(), work.data()))
    return refuse("resampled study 2 does not fit 16-bit counts");

  const int at = row * quant::kMapSide + column;
  quant::header_word(m.data(), 15) = factor_word(m[at]);
  quant::header_word(m.data(), 33) = factor_word(m[quant::kStudy2Origin + at]);
  scale_halves(l.data(), m.data());
  difference_map(l.data(), difference.data());
  ratio_scale_half(m.data(), p.data());
  quant::copy_header_row(m.data(), difference.data());
  quant::copy_header_row(m.data(), p.data());
  quant::header_word(m.data(), 20) = quant::header_word(m.data(), 2);

  store_map(p, argv[1]);
  store_map(difference, argv[2]);
  store_map(m, argv[0]);
  return 0;
}
