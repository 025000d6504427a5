// The road's first steps: the study and its normal record, the long axis, the
// reslice into short-axis slices and the sampling into polar maps.
#include "road_steps.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "gated_study.h"
#include "normal_record.h"

namespace road::detail {

bool Road::make_study() {
  const auto &d = opt_.design;
  // Volumes that came back through the study library are already in place; generating them here
  // would overwrite the pixels that were read.
  if (!read_back_) {
    stress_volume_ = synthetic::make_volume(d, synthetic::Phase::stress);
    rest_volume_ = synthetic::make_volume(d, synthetic::Phase::rest);
    // Cleared first because the loop appends. The gated frames are built from the rest phase, one
    // volume per frame number.
    gated_volumes_.clear();
    for (int f = 0; f < d.frames; ++f) gated_volumes_.push_back(synthetic::make_volume(d, synthetic::Phase::rest, f));
  }
  char text[260];
  std::snprintf(text, sizeof text, "%dx%dx%d stress and rest volumes and %d gated rest frames; %s defect at %.0f-%.0f deg",
                d.size, d.size, d.size, d.frames, d.reversible ? "reversible" : "fixed", d.defect_from_deg,
                d.defect_to_deg);
  done("study", std::string(text) + (read_back_ ? "; pixels read back through the study library" : ""));
  return true;
}

// Fills record_, which compare(), limits(), digest() and segments() use, either directly from the
// generated record or by way of an encrypted file. The generated bytes also serve as the measure
// for the decrypted length.
bool Road::normal_record() {
  const std::string plain = synthetic::record_bytes(synthetic::make_normal_record());
  auto nml = routine(tessoly_, "vorn_nml_text");
  if (!nml) {
    // Until the encryption module is built the application reads the plain record.
    record_ = synthetic::record_words(plain);
    missing("vorn_nml_text", "libTessoly", "the plain record is read");
    return true;
  }
  // The normal database ships encrypted: the record is written once and
  // encrypted into normals.nml, as the database's maintainers would.
  const fs::path work = fs::path(opt_.out_dir) / "work";
  fs::create_directories(work);
  const std::string source = (work / "normals.raw").string(), encrypted = path("normals.nml");
  {
    std::ofstream f(source, std::ios::binary | std::ios::trunc);
    f.write(plain.data(), static_cast<std::streamsize>(plain.size()));
    // Flushing here brings a write error to light before the routine reads the file, and the end
    // of the block closes it.
    if (!f.flush()) return fail("normal record", "cannot write " + source);
  }
  // One routine does both directions; this flag chooses which.
  int16_t encrypt = 1, decrypt = 0;
  int32_t length = 0;
  // Encrypting returns no bytes, yet the argument list has a place for an array, so a single byte
  // fills it.
  std::vector<uint8_t> none(1, 0);
  callext::Args e;
  e.string(opt_.password).string(source).string(encrypted).ref(encrypt).array(none).ref(length);
  const bool sealed = e.call(nml) == 1 && fs::exists(encrypted);
  // The plain copy is removed before the result is looked at, so it goes on failure as well.
  fs::remove(source);
  if (!sealed) return fail("normal record", "vorn_nml_text did not encrypt the record");
  res_.outputs.push_back("normals.nml");

  // The application's read: decrypt the file into its own byte array.
  std::vector<uint8_t> bytes(fs::file_size(encrypted), 0);
  callext::Args d;
  d.string(opt_.password).string(encrypted).string((work / "normals.out").string()).ref(decrypt).array(bytes).ref(length);
  // The length must match exactly. The check also guards the slice below, which cuts the buffer,
  // sized after the encrypted file, down to the record.
  if (d.call(nml) != 1 || length != static_cast<int32_t>(plain.size()))
    return fail("normal record", "vorn_nml_text did not decrypt the record");
  record_ = synthetic::record_words(std::string(bytes.begin(), bytes.begin() + length));
  char text[160];
  // Two bytes make a word, so the word count is half the length.
  std::snprintf(text, sizeof text, "normals.nml encrypted (%zu bytes) and decrypted with vorn_nml_text: %d words, type %d",
                static_cast<size_t>(fs::file_size(encrypted)), length / 2, record_[45]);
  done("vorn_nml_text", text);
  return true;
}

// Both branches only fill axis_angles and axis_centre; the shared code at the end turns them into
// the angles that reslice() uses. An absent routine falls back on the design's axis, while a
// routine that finds none fails the step.
bool Road::find_axis() {
  auto lvaxis = routine(daxilo_, "lvaxis_idlsub");
  if (!lvaxis) {
    const auto angles = synthetic::axis_angles(opt_.design);
    res_.axis_angles = {static_cast<float>(angles[0]), static_cast<float>(angles[1])};
    res_.axis_centre = opt_.design.centre;
    missing("lvaxis_idlsub", "lvaxis_idlsub (libDaxilo)", "the axis the study was built with is used");
  } else {
    // The axis finder works on a copy (it clears negative voxels in place)
    // and talks on the console: its lines go to work/lvaxis.log.
    Map volume = rest_volume_;
    // The volume is a cube, so one size is passed for all three dimensions.
    int16_t mode = 0, n = static_cast<int16_t>(opt_.design.size);
    float io[3] = {0, 0, 0}, centre[3] = {0, 0, 0};
    callext::Args a;
    a.array(volume).ref(mode).ref(n).ref(n).ref(n).ref(io).ref(centre);
    // Progress text still in the buffer goes out before the console is redirected, so that it
    // can't end up in the log.
    out_.flush();
    int32_t rc;
    {
      // Lives only for the call: the console is restored before fail() or done() writes its line.
      ConsoleToFile log(work_path("lvaxis.log"));
      rc = a.call(lvaxis);
    }
    if (rc != 0) return fail("lvaxis_idlsub", "no axis found (see work/lvaxis.log)");
    res_.axis_found = true;
    res_.axis_angles = {io[0], io[1]};
    res_.axis_centre = {centre[0], centre[1], centre[2]};
    char text[160];
    std::snprintf(text, sizeof text, "long axis at %.1f and %.1f deg, centre (%.1f, %.1f, %.1f)", io[0], io[1],
                  centre[0], centre[1], centre[2]);
    done("lvaxis_idlsub", text);
  }

  // The axis from base to apex, study columns, rows and slices; the apex lies
  // towards column 0.  The reslice turns it onto its own column axis.
  const double a1 = res_.axis_angles[0] * M_PI / 180, a2 = res_.axis_angles[1] * M_PI / 180;
  // A unit vector by construction, so its first component is the cosine of the angle to the column
  // axis.
  double u[3] = {std::cos(a2) * std::cos(a1), -std::cos(a2) * std::sin(a1), std::sin(a2)};
  // A vector and its opposite describe the same line; taking the one with a non-negative column
  // part keeps the first reslice angle within 0 to 90 degrees.
  if (u[0] < 0) u[0] = -u[0], u[1] = -u[1], u[2] = -u[2];
  // Rounding may push the component slightly above 1, where acos would give NaN.
  const double a = std::acos(std::clamp(u[0], -1.0, 1.0)), sa = std::sin(a);
  // With the axis already on the column axis the second angle has no meaning and the division
  // would be by nearly zero, so it is set to 0. Otherwise, angles of 30 and 0 degrees give a
  // reslice of 30 and 0, and angles of 0 and 30 give 30 and 90.
  const double b = sa < 1e-6 ? 0.0 : std::atan2(u[2] / sa, -u[1] / sa);
  res_.reslice_angles = {static_cast<float>(a * 180 / M_PI), static_cast<float>(b * 180 / M_PI)};
  return true;
}

// Has no fallback, unlike find_axis(): without the routine there are no short-axis stacks for
// sample() to work on.
bool Road::reslice() {
  auto sliceidl = routine(daxilo_, "sliceidl");
  if (!sliceidl) return fail("sliceidl", "libDaxilo is not built");
  int16_t n = static_cast<int16_t>(opt_.design.size), s = n;
  float angles[2] = {res_.reslice_angles[0], res_.reslice_angles[1]};
  float centre[3] = {res_.axis_centre[0], res_.axis_centre[1], res_.axis_centre[2]};
  // Turns one volume and writes its stack only on success. All volumes share the same angles and
  // centre, so stress, rest and gated slices stay aligned.
  auto turn = [&](Map &volume, Map &stack) {
    Map out(volume.size(), 0);
    callext::Args a;
    a.array(volume).array(out).ref(angles).ref(centre).ref(n).ref(s);
    if (a.call(sliceidl) != 1) return false;
    stack = synthetic::short_axis_stack(out, n);
    return true;
  };
  // Sized beforehand because the loop writes by index; thickening() takes its frame count from
  // this vector.
  gated_sa_.assign(gated_volumes_.size(), Map());
  bool ok = turn(stress_volume_, stress_sa_) && turn(rest_volume_, rest_sa_);
  for (size_t f = 0; ok && f < gated_volumes_.size(); ++f) ok = turn(gated_volumes_[f], gated_sa_[f]);
  if (!ok) return fail("sliceidl", "the reslice refused its arguments");
  char text[160];
  std::snprintf(text, sizeof text, "stress, rest and %zu gated frames resliced at %.1f %.1f deg about (%.1f, %.1f, %.1f)",
                gated_sa_.size(), angles[0], angles[1], centre[0], centre[1], centre[2]);
  done("sliceidl", text);
  return true;
}

// Samples one stack into the half of the map that study selects, 1 or 2, and returns false both
// for an absent routine and for a refusal. Callers that want to tell these apart look the routine
// up first.
bool Road::sample_half(const Map &stack, const SampleGeometry &g, int16_t study, Map &map, Map &points) {
  auto hybrid_sample = routine(mirelo_, "hybrid_sample");
  if (!hybrid_sample) return false;
  // The stack is const and the call takes a modifiable array, so it gets a copy.
  Map slices = stack;
  int16_t count = static_cast<int16_t>(opt_.design.size), A = kApicalSteps, n = kSamples;
  int16_t f = static_cast<int16_t>(g.first), e = static_cast<int16_t>(g.end);
  int16_t R = static_cast<int16_t>(g.radius), L = static_cast<int16_t>(g.limit);
  float px = kPixelSize, sz = kPixelSize, cx = g.cx, cy = g.cy;
  // Sized and cleared here, 6144 words, so callers may pass an empty map.
  points.assign(3 * 64 * 32, 0);
  callext::Args a;
  a.ref(count).array(slices).ref(A).ref(n).ref(px).ref(sz).ref(f).ref(e).ref(cx).ref(cy).ref(R).ref(L).ref(study);
  a.array(map).array(points);
  return a.call(hybrid_sample) == 0;
}

bool Road::sample() {
  if (!routine(mirelo_, "hybrid_sample")) return fail("hybrid_sample", "libMirelo is not built");
  if (!choose_geometry(stress_sa_, opt_.design.size, kApicalSteps, stress_geo_) ||
      !choose_geometry(rest_sa_, opt_.design.size, kApicalSteps, rest_geo_))
    return fail("hybrid_sample", "no ventricle found in the short-axis slices");
  // Cleared once for both calls: stress and rest go into the same map, and clearing between them
  // would lose the stress half.
  res_.polar_map.assign(4096, 0);
  if (!sample_half(stress_sa_, stress_geo_, 1, res_.polar_map, stress_points_) ||
      !sample_half(rest_sa_, rest_geo_, 2, res_.polar_map, rest_points_))
    return fail("hybrid_sample", "the sampling refused its arguments");
  const Map &m = res_.polar_map;
  // The header words of the rest study lie 18 after those of stress, so its row count is word 20
  // where the stress one is word 2.
  auto keep = [&](const SampleGeometry &g, int base, Results::Geometry &r) {
    r = {g.first, g.end, g.radius, g.limit, m[kHeader + base + 2], m[kHeader + base + 3], g.cx, g.cy};
  };
  keep(stress_geo_, 0, res_.stress);
  keep(rest_geo_, 18, res_.rest);
  res_.apex_slice = stress_geo_.first;
  // Both pictures are scaled to the same header maximum, so their grey levels can be compared.
  map_png("polar_stress.png", m, 1, 0, m[kHeader + 16]);
  map_png("polar_rest.png", m, 2, 0, m[kHeader + 16]);
  char text[200];
  // The end slice is exclusive: a range from 12 to 20 is printed as 12-19.
  std::snprintf(text, sizeof text, "stress %d rows (slices %d-%d, radius %d), rest %d rows (slices %d-%d); maximum %d",
                res_.stress.rows, res_.stress.first, res_.stress.end - 1, res_.stress.radius, res_.rest.rows,
                res_.rest.first, res_.rest.end - 1, m[kHeader + 16]);
  done("hybrid_sample", text);
  return true;
}

}  // namespace road::detail
