// The main job on the bundled default study: a synthetic transaxial volume
// with an oblique left ventricle that has one cold sector.  Through the
// toolbox's CALL_EXTERNAL routines, as the analysis application does, its
// long axis is found and the volume resliced into a short-axis stack, which
// is sampled into a polar map.
// Writes the polar map as a PNG picture, prints the header words, then draws
// the distance-weighted bull's-eye (with territory outlines) and the
// volume-weighted bull's-eye and writes both as PNG pictures.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "axis_step.h"
#include "bullseye_lookup.h"
#include "call_external.h"
#include "lv_phantom.h"
#include "png_image.h"

namespace {

bool write_image(const std::string &path, const std::vector<int16_t> &words, int maximum) {
  std::vector<uint8_t> grey(64 * 64, 0);
  for (int i = 0; i < 4096; ++i)
    if (maximum > 0 && words[i] > 0) grey[i] = static_cast<uint8_t>(std::min(255, words[i] * 255 / maximum));
  std::string error;
  if (!demo::write_grey_png(path, grey, 64, 64, 6, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

// Both bull's-eye images of study 1, from the lookups the analysis
// application would pass.
bool draw_bullseyes(const callext::Module &mirelo, std::vector<int16_t> &map, std::vector<int16_t> &points,
                    const std::string &out_dir) {
  const int maximum = map[4032 + 16];
  synthetic::BullseyeLookup lookup = synthetic::make_bullseye_lookup(map[4032 + 4]);
  std::vector<int16_t> dw(4096, 0), vw(4096, 0);
  int16_t study = 1, outlines = 1, scale_to_maximum = 0, unused = 0;
  callext::Args dw_args;
  dw_args.array(map).array(dw).ref(study).ref(outlines).array(lookup.angle).array(lookup.distance).ref(scale_to_maximum);
  callext::Args vw_args;
  vw_args.array(map).array(points).array(vw).ref(study).ref(unused).array(lookup.angle).array(lookup.distance);
  if (dw_args.call(mirelo.routine("polar_dw")) != 0 || vw_args.call(mirelo.routine("polar_vw")) != 0) {
    std::fprintf(stderr, "bull's-eye drawing failed\n");
    return false;
  }
  for (auto [name, image] : {std::pair{"bullseye_dw.png", &dw}, {"bullseye_vw.png", &vw}}) {
    const std::string png = out_dir + "/" + name;
    if (!write_image(png, *image, maximum)) return false;
    std::printf("bull's-eye written to %s\n", png.c_str());
  }
  return true;
}

int run(const std::string &out_dir) {
  synthetic::LvPhantom phantom;
  phantom.cold_from_deg = 90;
  phantom.cold_to_deg = 150;
  phantom.cold_from_along = -4;
  phantom.cold_to_along = 6;
  callext::Module daxilo(DAXILO_PATH);
  demo::ShortAxis sa;
  const std::string log = out_dir + "/lvaxis_console.txt";
  if (!demo::short_axis_stack(daxilo, synthetic::make_lv_volume(phantom), 24, log, sa)) return 1;
  std::printf("lvaxis_idlsub: angles %.1f %.1f (built at %.1f %.1f), centre %.1f %.1f %.1f\n", sa.angle1, sa.angle2,
              phantom.azimuth_deg, phantom.elevation_deg, sa.centre[0], sa.centre[1], sa.centre[2]);
  std::printf("axis finder's console written to %s\n", log.c_str());
  std::vector<int16_t> &stack = sa.stack;

  callext::Module mirelo(MIRELO_PATH);
  int16_t slices = static_cast<int16_t>(sa.slices), A = 8, n = 40, f = 3, e = static_cast<int16_t>(sa.slices);
  int16_t R = 10, L = 18, study = 1;
  float px = 1, sz = 1, cx = 32, cy = 32;
  std::vector<int16_t> map(4096, 0), points(3 * 64 * 32, 0);
  callext::Args args;
  args.ref(slices).array(stack).ref(A).ref(n).ref(px).ref(sz).ref(f).ref(e).ref(cx).ref(cy).ref(R).ref(L).ref(study)
      .array(map).array(points);
  if (args.call(mirelo.routine("hybrid_sample")) != 0) {
    std::fprintf(stderr, "hybrid_sample failed\n");
    return 1;
  }

  const int rows = map[4032 + 2], maximum = map[4032 + 16];
  std::printf("hybrid_sample: %d rows x %d samples, maximum count %d\n", rows, map[4032 + 4], maximum);
  std::printf("header words 0-17:");
  for (int w = 0; w < 18; ++w) std::printf(" %d", map[4032 + w]);
  std::printf("\n");

  const std::string png = out_dir + "/polar_map.png";
  if (!write_image(png, map, maximum)) return 1;
  std::printf("polar map written to %s\n", png.c_str());
  return draw_bullseyes(mirelo, map, points, out_dir) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return run(argc > 1 ? argv[1] : ".");
  } catch (const std::exception &ex) {
    std::fprintf(stderr, "corvane_demo: %s\n", ex.what());
    return 1;
  }
}
