/*
 * Tests the bull's-eye routines polar_dw and polar_vw through their external-call interface, as a
 * caller passing argument addresses would. The Bullseye record holds one set of arguments; a test
 * adjusts it, calls fill_half() to write header and counts, runs dw() or vw() and compares the
 * image with ring radii worked out separately here. Pixels start at a sentinel, so the tests also
 * see what was left unpainted. Further tests check that the territory outlines enclose separate
 * regions and that bad input is refused with one message and an untouched image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bullseye_lookup.h"
#include "call_external.h"
#include "idl_recorder.h"
#include "synthetic_heart.h"

namespace {

using Words = std::vector<int16_t>;
// Negative, while the counts and outline values used here are not, so a pixel still holding it was
// not painted.
constexpr int16_t kBefore = -7;

// A polar map whose study half holds value 100 i + a + 1 at row i, column a,
// so a painted pixel tells its ring and column.
struct Bullseye {
  // Set rows, apical and study before fill_half(), which derives the header words and the data's
  // place from them.
  int rows = 20, apical = 9, n = 40;
  Words map = Words(4096, 0), image = Words(4096, kBefore), points;
  Words angle = Words(4096), distance = Words(4096);
  int16_t study = 1, outlines = 0, no_scaling = 1, unused = 0;

  Bullseye() {
    // Distances 0..330 cycle through the image, so every ring boundary and
    // the outer radius occur; columns cycle independently.
    for (int p = 0; p < 4096; ++p) {
      // Below pixel 331 the index equals the distance, which lets tests address a distance
      // directly, as in image[17].
      distance[p] = static_cast<int16_t>(p % 331);
      angle[p] = static_cast<int16_t>((p / 7) % n);
    }
  }
  // The header is the map's last row, 63 * 64 = 4032. It lies inside study 2's half, which
  // therefore has room for 31 rows and not 32.
  int16_t &header(int w) { return map[4032 + w]; }
  int origin() const { return study == 1 ? 0 : 2048; }
  // Writes only the chosen study's half and its header words; the other half stays as it was.
  void fill_half() {
    const int base = study == 1 ? 0 : 18;
    header(base + 2) = static_cast<int16_t>(rows);
    header(base + 3) = static_cast<int16_t>(apical);
    header(base + 4) = static_cast<int16_t>(n);
    // Sizes and centre are stored in hundredths: 100 is 1.0 and 3200 is 32.
    header(base + 0) = header(base + 1) = 100;
    header(base + 6) = header(base + 7) = 3200;
    // One word for both studies: the count that scaling maps the half's maximum to, and also the
    // pixel value of the outlines.
    header(16) = 1000;
    for (int i = 0; i < rows; ++i)
      for (int a = 0; a < n; ++a) map[origin() + i * 64 + a] = static_cast<int16_t>(100 * i + a + 1);
  }
  // argc is separate from the argument list, so a test can pass a wrong count while all the
  // addresses remain present.
  int32_t dw(callext::Routine routine, int argc = 7) {
    callext::Args args;
    args.array(map).array(image).ref(study).ref(outlines).array(angle).array(distance).ref(no_scaling);
    return routine(argc, args.argv());
  }
  // points must first hold 3 words for each of the rows * n samples, as polar_vw reads them all.
  int32_t vw(callext::Routine routine, int argc = 7) {
    callext::Args args;
    args.array(map).array(points).array(image).ref(study).ref(unused).array(angle).array(distance);
    return routine(argc, args.argv());
  }
  // Every pixel within the outermost radius shows (s v + 0.5) truncated of
  // the first ring whose radius is not below its distance; others untouched.
  void expect_ring_rule(const std::vector<int> &radii, double s) const {
    // The assertions end only this helper at the first wrong pixel; the calling test goes on.
    for (int p = 0; p < 4096; ++p) {
      int ring = 0;
      while (ring < static_cast<int>(radii.size()) && distance[p] > radii[ring]) ++ring;
      if (ring == static_cast<int>(radii.size())) {
        ASSERT_EQ(image[p], kBefore) << "pixel " << p << " at distance " << distance[p];
        continue;
      }
      const int v = map[origin() + ring * 64 + angle[p]];
      ASSERT_EQ(image[p], static_cast<int>(s * v + 0.5)) << "pixel " << p << " at distance " << distance[p];
    }
  }
};

class BullseyeImages : public testing::Test {
 protected:
  // Must stay declared before the routines, since members are initialised in declaration order and
  // both are looked up in this module.
  callext::Module mirelo{MIRELO_PATH};
  callext::Routine polar_dw = mirelo.routine("polar_dw");
  callext::Routine polar_vw = mirelo.routine("polar_vw");
  void SetUp() override { idl_recorder::clear(); }
};

// Radii in tenths of a pixel, rounded to nearest. For 7 rows the first is 320 / 7 = 45.7, so 46,
// and the last is 320.
std::vector<int> equal_rings(int rows) {
  std::vector<int> r(rows);
  for (int i = 0; i < rows; ++i) r[i] = static_cast<int>((i + 1) * 320.0 / rows + 0.5);
  return r;
}

TEST_F(BullseyeImages, DistanceWeightedRingsAreEquallyWide) {
  for (int16_t study : {1, 2}) {
    Bullseye b;
    b.study = study;
    b.fill_half();
    ASSERT_EQ(b.dw(polar_dw), 0);
    EXPECT_EQ(equal_rings(20)[0], 16);
    b.expect_ring_rule(equal_rings(20), 1.0);
    // Distance 16 is still ring 0, 17 ring 1, 321 outside.
    EXPECT_EQ(b.image[16], b.map[b.origin() + b.angle[16]]);
    EXPECT_EQ(b.image[17], b.map[b.origin() + 64 + b.angle[17]]);
    EXPECT_EQ(b.image[321], kBefore);
  }
}

// The largest value in the half is 100 * (rows - 1) + 40. With one row that is 40, the factor is
// 25 and a count of 1 becomes 25; with 20 rows it is 1940 and the factor about 0.515. One apical
// ring suits even the single row.
TEST_F(BullseyeImages, ScaledToMaximumCount) {
  for (int rows : {1, 7, 20, 32}) {
    Bullseye b;
    b.rows = rows;
    b.apical = 1;
    b.no_scaling = 0;
    b.fill_half();
    ASSERT_EQ(b.dw(polar_dw), 0) << rows;
    b.expect_ring_rule(equal_rings(rows), 1000.0 / (100 * (rows - 1) + 40));
  }
}

// With no count above 0 there is no maximum to divide by, and the painted pixels must still come
// out as 0.
TEST_F(BullseyeImages, EmptyHalfPaintsZerosUnscaled) {
  Bullseye b;
  b.fill_half();
  for (int p = 0; p < 2048; ++p) b.map[p] = 0;
  b.no_scaling = 0;
  ASSERT_EQ(b.dw(polar_dw), 0);
  b.expect_ring_rule(equal_rings(20), 1.0);

  // Fresh sentinels, so zeros left by polar_dw are not taken for polar_vw's. The volume radii are
  // not worked out here, hence the looser check that a pixel is 0 or untouched.
  b.image.assign(4096, kBefore);
  b.points.assign(3 * 20 * 40, 10);
  ASSERT_EQ(b.vw(polar_vw), 0);
  for (int p = 0; p < 4096; ++p) ASSERT_TRUE(b.image[p] == 0 || b.image[p] == kBefore) << p;
}

// polar_dw treats an unknown study as nothing to do and returns 0, not an error.
TEST_F(BullseyeImages, OtherStudyNumbers) {
  Bullseye b;
  b.fill_half();
  for (int16_t study : {0, 3, -1}) {
    b.study = study;
    EXPECT_EQ(b.dw(polar_dw), 0);
    for (auto v : b.image) ASSERT_EQ(v, kBefore);
  }
  // polar_vw paints study 2 for anything but 1.
  b.study = 2;
  b.fill_half();
  b.points.assign(3 * 20 * 40, 0);
  b.study = 0;
  ASSERT_EQ(b.vw(polar_vw), 0);
  int painted_from_study2 = 0;
  for (int p = 0; p < 4096; ++p)
    if (b.image[p] != kBefore) painted_from_study2 += b.image[p] > 0;
  // 120 of the 4096 pixels have distances above 320, so 3976 are painted. The smallest count, 1,
  // scales to 1000 / 1940 + 0.5 = 1.02 and is cut to 1, so it still counts as positive.
  EXPECT_GT(painted_from_study2, 3000);
}

// Uniform wall: every point 12 pixels from the axis (slice rows) or from the
// hemisphere's centre (apical rows), pixel size and slice spacing 1.
TEST_F(BullseyeImages, VolumeWeightedRingsFollowTheRowVolumes) {
  Bullseye b;
  b.fill_half();
  b.header(10) = 24;  // end slice; the hemisphere's centre is 24 + 9 - 20 - 1 = 12
  b.points.assign(3 * 20 * 40, 0);
  for (int k = 0; k < 20; ++k)
    for (int j = 0; j < 40; ++j) {
      int16_t *pt = &b.points[3 * (k * 40 + j)];
      const bool apex = k < 9;
      // Apical points sit on the axis at slice 0, 12 below the centre slice. The others lie 12 to
      // either side of x = 32, and their slice number does not enter the distance. Equal distances
      // also pass through the smoothing unchanged: (4 * 12 + 144) / 16 = 12.
      pt[0] = apex ? 32 : (j % 2 ? 44 : 20);
      pt[1] = 32;
      pt[2] = static_cast<int16_t>(apex ? 12 - 12 : 13 + k - 9);
    }
  ASSERT_EQ(b.vw(polar_vw), 0);

  const double pi2 = 6.28318530718, apex = pi2 * 144 * 10 + 523.5987763, row = pi2 * 12 * 10;
  // Chosen so that k times the total volume is 32 squared, which puts the outermost radius at 320
  // tenths.
  const double k = 64.0 * 64.0 / (4 * (apex + 11 * row));
  std::vector<int> radii;
  // The nine apical rings share the apex radius in equal widths: about 234.2 / 9 = 26.02, so the
  // first is 26. Each later ring adds the same area instead, so those rings get narrower outwards.
  for (int i = 0; i < 9; ++i) radii.push_back(static_cast<int>((i + 1) * 10 * std::sqrt(k * apex) / 9 + 0.5));
  for (int i = 1; i <= 11; ++i) radii.push_back(static_cast<int>(10 * std::sqrt(k * (apex + i * row)) + 0.5));
  EXPECT_EQ(radii[0], 26);
  EXPECT_EQ(radii.back(), 320);
  b.expect_ring_rule(radii, 1000.0 / (100 * 19 + 40));
}

// Points sampled by hybrid_sample from the synthetic ventricle.
TEST_F(BullseyeImages, VolumeWeightedFromSampledPoints) {
  std::vector<int16_t> stack = synthetic::make_stack({});
  int16_t slices = 24, A = 8, n = 40, f = 3, e = 24, R = 12, L = 20, study = 1;
  float px = 1, sz = 1, cx = 32, cy = 32;
  Bullseye b;
  // Room for 32 rows of 64 samples, more than the 40 columns sampled here need.
  b.points.assign(3 * 64 * 32, 0);
  callext::Args sample;
  sample.ref(slices).array(stack).ref(A).ref(n).ref(px).ref(sz).ref(f).ref(e).ref(cx).ref(cy).ref(R).ref(L).ref(study)
      .array(b.map).array(b.points);
  ASSERT_EQ(sample.call(mirelo.routine("hybrid_sample")), 0);

  auto lookup = synthetic::make_bullseye_lookup(40);
  b.angle = lookup.angle;
  b.distance = lookup.distance;
  ASSERT_EQ(b.vw(polar_vw), 0);
  // The comparisons with raw map words at the end hold only at scale 1, when the sampled maximum
  // equals the count in header word 16.
  const double s = 1000.0 / 1000;
  int painted = 0;
  for (int p = 0; p < 4096; ++p) {
    if (b.distance[p] > 320) {
      ASSERT_EQ(b.image[p], kBefore);
    } else {
      ASSERT_GE(b.image[p], 0);
      ASSERT_LE(b.image[p], static_cast<int>(1000 * s));
      ++painted;
    }
  }
  EXPECT_GT(painted, 3000);
  // The centre shows ring 0 of its column, the rim the last row.
  EXPECT_EQ(b.image[31 * 64 + 31], b.map[b.angle[31 * 64 + 31]]);
  // Pixel 63 of row 31 is on the right edge; the row count is read from the header hybrid_sample
  // wrote.
  EXPECT_EQ(b.image[31 * 64 + 63], b.map[(b.header(2) - 1) * 64 + b.angle[31 * 64 + 63]]);
}

// 4-connected region of the image reachable from `seed` without crossing a
// pixel of value `wall`.
std::vector<bool> fill(const Words &image, int seed, int16_t wall) {
  std::vector<bool> in(4096, false);
  std::vector<int> todo{seed};
  while (!todo.empty()) {
    const int p = todo.back();
    todo.pop_back();
    // A pixel can be queued by several neighbours; this test skips the repeats and makes the loop
    // end.
    if (in[p] || image[p] == wall) continue;
    in[p] = true;
    const int x = p % 64, y = p / 64;
    // The edge tests keep the fill from running from the end of one row into the start of the
    // next.
    if (x > 0) todo.push_back(p - 1);
    if (x < 63) todo.push_back(p + 1);
    if (y > 0) todo.push_back(p - 64);
    if (y < 63) todo.push_back(p + 64);
  }
  return in;
}

// Angles run counterclockwise from the right, with y turned over because row 0 is at the top. The
// centre 31.5 lies between the four middle pixels; radius 0 rounds to pixel (32, 32).
int pixel_at(double degrees, double radius) {
  const double t = degrees * M_PI / 180;
  const int x = static_cast<int>(std::lround(31.5 + radius * std::cos(t)));
  const int y = static_cast<int>(std::lround(31.5 - radius * std::sin(t)));
  return y * 64 + x;
}

// The outlines close three territories: the wedge 54-174 degrees outside a
// with the disc inside a, the wedge 312-24 and the wedge 204-294 outside b.
TEST_F(BullseyeImages, TerritoryOutlinesCloseThreeRegions) {
  for (int rows : {10, 16, 20, 25, 32}) {
    SCOPED_TRACE("rows " + std::to_string(rows));
    Bullseye b;
    b.rows = rows;
    b.apical = 1;
    b.fill_half();
    // Zero counts make everything but the outlines differ from 1000, so that value can serve as
    // the wall.
    for (int p = 0; p < 2048; ++p) b.map[p] = 0;
    auto lookup = synthetic::make_bullseye_lookup(40);
    b.angle = lookup.angle;
    b.distance = lookup.distance;
    b.outlines = 1;
    ASSERT_EQ(b.dw(polar_dw), 0);

    // Same rounding as the radii polar_dw passes on: 10 rows give 13 and 26, 32 rows give 4 and 8.
    const double a = std::lround(128.0 / rows), bb = std::lround(256.0 / rows);
    if (rows == 16) {
      EXPECT_EQ(a, 8);
      EXPECT_EQ(bb, 16);
    }
    // Seeds lie inside each wedge, halfway between its inner circle and radius 31. The next one,
    // at 280 degrees between the two inner circles, is within the third wedge's angles but nearer
    // than its inner edge, so it must belong to no territory.
    const int t1 = pixel_at(114, (a + 31) / 2), t2 = pixel_at(0, (bb + 31) / 2), t3 = pixel_at(249, (bb + 31) / 2);
    const int rest = pixel_at(280, (a + bb) / 2), centre = pixel_at(0, 0), corner = 0;
    for (int seed : {t1, t2, t3, rest, centre}) ASSERT_EQ(b.image[seed], 0) << seed;

    const auto r1 = fill(b.image, t1, 1000), r2 = fill(b.image, t2, 1000), r3 = fill(b.image, t3, 1000);
    // The first territory includes the central disc, so the centre must be reached from its wedge.
    EXPECT_TRUE(r1[centre]);
    for (int other : {t2, t3, rest, corner}) EXPECT_FALSE(r1[other]) << other;
    for (int other : {t1, t3, rest, corner, centre}) EXPECT_FALSE(r2[other]) << other;
    for (int other : {t1, t2, rest, corner, centre}) EXPECT_FALSE(r3[other]) << other;

    // Outline pixels lie on the three circles or the six radial edges.
    for (int p = 0; p < 4096; ++p) {
      if (b.image[p] != 1000) continue;
      const double dx = p % 64 - 31.5, dy = 31.5 - p / 64, r = std::hypot(dx, dy);
      double deg = std::atan2(dy, dx) * 180 / M_PI;
      if (deg < 0) deg += 360;
      const bool on_circle = std::fabs(r - 32) < 1.5 || std::fabs(r - a) < 1.5 || std::fabs(r - bb) < 1.5;
      bool on_edge = false;
      // r times the sine is the distance from the line through the centre at that edge's angle.
      // The 1.5 pixel tolerance covers rounding and the arcs being drawn around centres at 31 or
      // 32 instead of 31.5.
      for (double edge : {54.0, 174.0, 24.0, 312.0, 204.0, 294.0})
        on_edge = on_edge || std::fabs(r * std::sin((deg - edge) * M_PI / 180)) < 1.5;
      EXPECT_TRUE(on_circle || on_edge) << "pixel " << p % 64 << "," << p / 64;
    }
  }
}

// Few rows put the inner radii far outside the image: drawing stays inside
// it and ends.
TEST_F(BullseyeImages, OutlinesOfFewRowsAreClipped) {
  // One row gives inner radii of 128 and 256 pixels in a 64-pixel image.
  for (int rows = 1; rows <= 9; ++rows) {
    Bullseye b;
    b.rows = rows;
    b.apical = 1;
    b.fill_half();
    b.outlines = 1;
    ASSERT_EQ(b.dw(polar_dw), 0) << rows;
    int outline = 0;
    // Counts stay below the outline value: nine rows reach 100 * 8 + 40 = 840, and nothing is
    // scaled, so only outline pixels equal 1000.
    for (auto v : b.image) outline += v == 1000;
    EXPECT_GT(outline, 100) << rows;
  }
}

// change spoils one input after fill_half() has made it valid. for_dw is false for faults that
// only polar_vw checks, such as the apical count and the sizes.
struct BadInput {
  const char *what;
  std::function<void(Bullseye &)> change;
  bool for_dw = true;
};

class BullseyeRefuses : public BullseyeImages, public testing::WithParamInterface<BadInput> {};

TEST_P(BullseyeRefuses, WithoutWriting) {
  for (int16_t study : {1, 2}) {
    Bullseye b;
    b.study = study;
    b.fill_half();
    // Enough points for 32 rows of 40 samples, so the refusal comes from the changed input.
    b.points.assign(3 * 32 * 40, 12);
    GetParam().change(b);
    if (GetParam().for_dw) {
      idl_recorder::clear();
      EXPECT_EQ(b.dw(polar_dw), -1) << study;
      EXPECT_EQ(idl_recorder::messages().size(), 1u);
    }
    // Cleared again, so the single message counted next is polar_vw's own.
    idl_recorder::clear();
    EXPECT_EQ(b.vw(polar_vw), -1) << study;
    EXPECT_EQ(idl_recorder::messages().size(), 1u);
    for (auto v : b.image) ASSERT_EQ(v, kBefore);
  }
}

// Picks the word of the study under test, so one entry in the list covers both halves.
int16_t &geometry(Bullseye &b, int w) { return b.header(w + (b.study == 1 ? 0 : 18)); }

// The altered pixels count only because they would be painted: pixel 100 has distance 100 and
// pixel 3000 has 3000 - 9 * 331 = 21. The row limit differs by study, 33 being too many for the
// first half and 32 for the second. The texts become test names, which must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BullseyeRefuses,
    testing::Values(BadInput{"rows_0", [](Bullseye &b) { geometry(b, 2) = 0; }},
                    BadInput{"rows_negative", [](Bullseye &b) { geometry(b, 2) = -20; }},
                    BadInput{"rows_beyond_half", [](Bullseye &b) { geometry(b, 2) = b.study == 1 ? 33 : 32; }},
                    BadInput{"samples_0", [](Bullseye &b) { geometry(b, 4) = 0; }},
                    BadInput{"samples_65", [](Bullseye &b) { geometry(b, 4) = 65; }},
                    BadInput{"column_beyond_samples", [](Bullseye &b) { b.angle[100] = 40; }},
                    BadInput{"negative_column", [](Bullseye &b) { b.angle[3000] = -1; }},
                    BadInput{"negative_distance", [](Bullseye &b) { b.distance[5] = -1; }},
                    BadInput{"apical_0", [](Bullseye &b) { geometry(b, 3) = 0; }, false},
                    BadInput{"apical_beyond_rows", [](Bullseye &b) { geometry(b, 3) = 21; }, false},
                    BadInput{"pixel_size_0", [](Bullseye &b) { geometry(b, 0) = 0; }, false},
                    BadInput{"slice_spacing_negative", [](Bullseye &b) { geometry(b, 1) = -100; }, false}),
    [](const auto &info) { return std::string(info.param.what); });

// The column lookup is checked only up to the outermost radius, 320, so a table may hold anything
// in the corners.
TEST_F(BullseyeImages, ColumnsBeyondTheOuterRadiusAreNotRead) {
  Bullseye b;
  b.fill_half();
  b.angle[321] = 999;  // distance 321: never painted
  EXPECT_EQ(b.dw(polar_dw), 0);
  EXPECT_EQ(b.image[321], kBefore);
}

// The arguments themselves are valid, so only the count can cause the -1. Unlike other refusals
// this one sends no message.
TEST_F(BullseyeImages, WrongArgumentCount) {
  Bullseye b;
  b.fill_half();
  b.points.assign(3 * 20 * 40, 12);
  EXPECT_EQ(b.dw(polar_dw, 6), -1);
  EXPECT_EQ(b.vw(polar_vw, 8), -1);
  EXPECT_TRUE(idl_recorder::messages().empty());
  for (auto v : b.image) ASSERT_EQ(v, kBefore);
}

}  // namespace
