/*
 * Runs the thickening routine through its external-call interface on synthetic series whose
 * harmonics are known in closed form. Gated builds the series and the output arrays, the
 * Thickening fixture loads the module and empties the message recorder, and each test fills the
 * frames, runs the routine and compares maps, header rows and messages. The outputs start with a
 * fill value, so a test can tell a word that was written from one that was left alone. Refused
 * calls must leave the series and the checked outputs as they were and report one message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "call_external.h"
#include "idl_recorder.h"
#include "phase_classes.h"

namespace {

constexpr int kWords = 4096;
constexpr int16_t kUnusedInput = 30000;  // far above half of any frame's maximum
constexpr int16_t kOutputFill = 31000;   // an out-of-range phase in unused columns

// A gated series and the six other arguments of thickening.
struct Gated {
  // Kept as a 16-bit word because run passes it by reference and the routine reads argument 0 as
  // int16_t.
  int16_t g;
  int rows, apical, n;
  std::vector<int16_t> frames, out, amp, thick, phase, cls;

  // The header words set here are the ones the routine reads (2, 3 and 4) and two more, 6 and 16,
  // whose values the tests look for afterwards.
  Gated(int g_, int rows_ = 10, int apical_ = 2, int n_ = 40)
      : g(static_cast<int16_t>(g_)), rows(rows_), apical(apical_), n(n_),
        frames(g_ * kWords, 0), out(g_ * kWords, kOutputFill), amp(kWords, kOutputFill),
        thick(kWords, kOutputFill), phase(kWords, kOutputFill), cls(kWords, kOutputFill) {
    for (int j = 0; j < g; ++j) {
      set_rows(j, rows, apical);
      header(j, 4) = static_cast<int16_t>(n);
      header(j, 6) = 3200;
      header(j, 16) = 1234;
      for (int r = 0; r < 32; ++r)
        for (int c = n; c < 64; ++c) at(j, r, c) = kUnusedInput;
    }
  }
  int16_t &at(int j, int r, int c) { return frames[j * kWords + r * 64 + c]; }
  // The header is the last of the 64 rows: 63 * 64 = 4032.
  int16_t &header(int j, int w) { return frames[j * kWords + 4032 + w]; }
  void set_rows(int j, int r, int a) {
    header(j, 2) = static_cast<int16_t>(r);
    header(j, 3) = static_cast<int16_t>(a);
  }
  // value(frame, row, column) for every used pixel of every frame.
  void fill(const std::function<double(int, int, int)> &value) {
    // The row count comes from each frame's header, so set_rows has to be called before fill for a
    // frame with fewer rows.
    for (int j = 0; j < g; ++j)
      for (int r = 0; r < header(j, 2); ++r)
        for (int c = 0; c < n; ++c) at(j, r, c) = static_cast<int16_t>(std::lround(value(j, r, c)));
  }
  // drop_last lowers only the count handed over; the address list still holds all seven arguments.
  int32_t run(callext::Routine routine, int drop_last = 0) {
    callext::Args a;
    a.ref(g).array(frames).array(out).array(amp).array(thick).array(phase).array(cls);
    return routine(a.argc() - drop_last, a.argv());
  }
};

class Thickening : public testing::Test {
 protected:
  // Must be declared before thickening, which is initialised from it.
  callext::Module module{WALLTHICK_PATH};
  callext::Routine thickening = module.routine("thickening");
  // Recorded messages outlive a single test, and several tests count them.
  void SetUp() override { idl_recorder::clear(); }
};

// Distance the short way round: 359 and 1 are 2 apart, and an angle above 360, such as 330 + 180,
// needs no reduction first.
double circular_distance(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360 - d);
}

// Columns 0-23 follow base + a cos(wt - phi), columns 24-39 move against them
// with 1.5 a, so every frame holds the same total count.
struct TwoPhaseCase {
  int g;
  double phi;  // degrees
};

class TwoPhases : public Thickening, public testing::WithParamInterface<TwoPhaseCase> {};

// The two regions balance: 24 columns * 160 = 16 columns * 240 = 3840. The last frame's count
// correction therefore has a factor near 1 and does not bend the curves.
constexpr double kBase = 1000, kAmpA = 160, kAmpB = 240;

TEST_P(TwoPhases, PhaseSignAndClassFollowTheCosine) {
  const auto [g, phi] = GetParam();
  Gated s(g);
  // g and phi are captured by copies with names of their own, since C++17 lambdas cannot capture
  // structured bindings directly.
  s.fill([&, g = g, phi = phi](int j, int, int c) {
    const double wave = std::cos(2 * M_PI * j / g - phi * M_PI / 180);
    return c < 24 ? kBase + kAmpA * wave : kBase - kAmpB * wave;
  });
  ASSERT_EQ(s.run(thickening), 1);
  EXPECT_TRUE(idl_recorder::messages().empty());

  // The temporal 1 2 1 smoothing scales a first harmonic by (2 + 2 cos(2 pi / g)) / 4.
  const double k = (2 + 2 * std::cos(2 * M_PI / g)) / 4;
  // Twice the amplitude over mean minus amplitude, times 1000, as harmonic_maps computes it. For g
  // = 8, k is 0.854, so a = 160 gives about 316 and a = 240 about 515.
  auto expected_t = [&](double a) { return 2 * k * a / (kBase - k * a) * 1000; };
  const double tA = expected_t(kAmpA), tB = expected_t(kAmpB);
  for (int r = 0; r < s.rows; ++r) {
    // These columns, and those of the second group, keep clear of the borders at 23/24 and 39/0,
    // where the 3 x 3 smoothing mixes the two regions.
    for (int c : {2, 10, 21}) {  // in step with the larger region: positive
      const int w = r * 64 + c;
      EXPECT_LE(circular_distance(s.phase[w], phi), 2) << r << "," << c;
      EXPECT_NEAR(s.thick[w], tA, 4) << r << "," << c;
      EXPECT_EQ(s.cls[w], wallthick::thickening_class(static_cast<int>(std::lround(tA))));
      // Amplitudes are scaled so that the largest is 1000, and the smoothing factor cancels: 160 /
      // 240 gives about 667.
      EXPECT_NEAR(s.amp[w], 1000 * kAmpA / kAmpB, 5);
    }
    for (int c : {26, 30, 37}) {  // out of step: negative
      const int w = r * 64 + c;
      EXPECT_LE(circular_distance(s.phase[w], phi + 180), 2) << r << "," << c;
      EXPECT_NEAR(s.thick[w], -tB, 4) << r << "," << c;
      // For all the cycles listed below the signed value lies under -100, which is the lowest
      // class.
      EXPECT_EQ(s.cls[w], 250);
      EXPECT_NEAR(s.amp[w], 1000, 2);
    }
  }
  for (int w = 0; w < 10 * 64; ++w) {
    if (w % 64 >= 40) continue;
    ASSERT_GE(s.phase[w], 0);
    ASSERT_LE(s.phase[w], 359);
  }
  // Header rows: frame 0's, with word 16 the map's largest value.
  int largest_magnitude = 0;
  for (int w = 0; w < 10 * 64; ++w)
    if (w % 64 < 40) largest_magnitude = std::max(largest_magnitude, std::abs(s.thick[w]));
  // Word 16 is filled in before classify flips any sign, so it holds the positive value of the
  // region that ends up negative.
  EXPECT_EQ(s.thick[4032 + 16], largest_magnitude) << "largest before signing";
  EXPECT_NEAR(s.thick[4032 + 16], tB, 4);
  EXPECT_EQ(s.amp[4032 + 16], 1000);
  // The out-of-step region has the larger magnitude but class 250, so the largest class comes from
  // the in-step columns.
  EXPECT_EQ(s.cls[4032 + 16], wallthick::thickening_class(static_cast<int>(std::lround(tA))));
  for (auto *map : {&s.thick, &s.amp, &s.phase, &s.cls}) {
    EXPECT_EQ((*map)[4032 + 2], 10);
    EXPECT_EQ((*map)[4032 + 6], 3200);
  }
  // match_frame_rows sets word 16, and it runs only for frames 1 and up.
  EXPECT_EQ(s.header(0, 16), 1234) << "frame 0's maximum word is kept";
  // Unused pixels are left as they were; equal row counts give plain copies.
  EXPECT_EQ(s.amp[40], kOutputFill);
  EXPECT_EQ(s.cls[10 * 64], kOutputFill);
  for (int j = 0; j < g; ++j)
    for (int w = 0; w < kWords; ++w) ASSERT_EQ(s.out[j * kWords + w], s.thick[w]) << j << " " << w;
}

// Cycles of 8, 16 and 32 frames take the fast transform, 5, 6 and 12 the direct sum. Phases 200
// and 330 make the opposite region wrap past 360.
INSTANTIATE_TEST_SUITE_P(Cycles, TwoPhases,
                         testing::Values(TwoPhaseCase{8, 0}, TwoPhaseCase{8, 45}, TwoPhaseCase{6, 60},
                                         TwoPhaseCase{16, 67.5}, TwoPhaseCase{32, 200}, TwoPhaseCase{12, 330},
                                         TwoPhaseCase{5, 144}));

TEST_F(Thickening, FrameWithOtherRowCountIsMatchedAndGivenBackInItsRows) {
  const int g = 8;
  Gated s(g);
  s.set_rows(3, 6, 2);  // four slice rows instead of eight
  // Resampling must read only the frame's own rows; a leak of these large values would shift the
  // phases checked below.
  for (int r = 6; r < 10; ++r)
    for (int c = 0; c < 40; ++c) s.at(3, r, c) = 5000;  // beyond frame 3's rows
  s.fill([&](int j, int r, int c) {
    const double wave = std::cos(2 * M_PI * j / g);
    return (c < 24 ? kBase + kAmpA * wave : kBase - kAmpB * wave) * (1 + 0.03 * r);
  });
  ASSERT_EQ(s.run(thickening), 1);
  // Frame 3 stretched from fewer rows bends the upper rows' curves a little.
  for (int r = 0; r < 10; ++r) {
    EXPECT_LE(circular_distance(s.phase[r * 64 + 10], 0), 6) << r;
    EXPECT_LE(circular_distance(s.phase[r * 64 + 30], 180), 6) << r;
  }
  for (int j = 0; j < g; ++j) {
    // Frame 3 comes back in its own row geometry and is checked separately.
    if (j == 3) continue;
    for (int w = 0; w < kWords; ++w) ASSERT_EQ(s.out[j * kWords + w], s.thick[w]);
  }
  // From eight slice rows to four: new row k takes old row 2k + 1.
  const int16_t *out3 = &s.out[3 * kWords];
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 64; ++c) {
      const bool resampled = r >= 2 && r < 6 && c < 40;
      // The step is 8 / 4 = 2, so output rows 2, 3, 4 and 5 take rows 3, 5, 7 and 9. All other
      // rows, the header row included, stay plain copies.
      const int from = resampled ? 2 + 2 * (r - 2) + 1 : r;
      ASSERT_EQ(out3[r * 64 + c], s.thick[from * 64 + c]) << r << "," << c;
    }
  // The factor 1 + 0.03 r scales mean and amplitude alike and nearly cancels in the ratio; the
  // rows differ because frame 3 was stretched.
  EXPECT_NE(s.thick[3 * 64 + 5], s.thick[2 * 64 + 5]) << "rows differ, so the mapping is seen";
}

struct StillCase {
  const char *what;
  std::function<double(int, int, int)> value;
};

class StillSeries : public Thickening, public testing::WithParamInterface<StillCase> {};

// Without motion (or without counts) there is no amplitude to scale by and no
// thickening; every value written must still be a plain number.
TEST_P(StillSeries, GivesZeroMapsWithoutFailing) {
  Gated s(8);
  s.fill(GetParam().value);
  ASSERT_EQ(s.run(thickening), 1);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 40; ++c) {
      const int w = r * 64 + c;
      ASSERT_EQ(s.amp[w], 0) << r << "," << c;
      ASSERT_EQ(s.thick[w], 0);
      ASSERT_EQ(s.phase[w], 0);
      // A thickening of 0 is not above 0 but is above -100, which gives 650.
      ASSERT_EQ(s.cls[w], 650);
    }
  EXPECT_EQ(s.amp[4032 + 16], 0);
}

INSTANTIATE_TEST_SUITE_P(Series, StillSeries,
                         testing::Values(StillCase{"static", [](int, int r, int c) { return 500.0 + r + c; }},
                                         StillCase{"empty", [](int, int, int) { return 0.0; }}),
                         [](const auto &info) { return std::string(info.param.what); });

// A last frame with no counts offers nothing to divide by, so it stays 0 and shows up as a dip.
// Smoothing turns frames 6, 7 and 0 into 600, 400 and 600, and the peak lies half a cycle from
// frame 7, at 3 * 360 / 8 = 135 degrees.
TEST_F(Thickening, EmptyLastFrameIsNotRescaled) {
  Gated s(8);
  s.fill([](int j, int, int) { return j == 7 ? 0.0 : 800.0; });
  ASSERT_EQ(s.run(thickening), 1);
  // The drop at frame 7 (smoothed over 6, 7 and 0) peaks the cycle's count at frame 3.
  for (int c = 0; c < 40; ++c) EXPECT_LE(circular_distance(s.phase[5 * 64 + c], 135), 2) << c;
}

TEST_F(Thickening, WrongArgumentCountReportsAndWritesNothing) {
  Gated s(8);
  s.fill([](int j, int, int) { return 900.0 + 50 * j; });
  // The routine writes its working copy of the series back on success, so an unchanged series
  // shows that it stopped earlier.
  const auto frames = s.frames;
  EXPECT_EQ(s.run(thickening, 1), -1);
  EXPECT_EQ(idl_recorder::text(), "thickening:  incorrect number of arguments:\n  expected 7, got 6\n\n");
  EXPECT_EQ(s.frames, frames);
  for (auto *map : {&s.out, &s.amp, &s.thick, &s.phase, &s.cls})
    for (auto w : *map) ASSERT_EQ(w, kOutputFill);
}

TEST_F(Thickening, MissingArgumentIsRefused) {
  Gated s(8);
  callext::Args a;
  // The thickening map is the one left out, so it is missing from the list checked below.
  a.ref(s.g).array(s.frames).array(s.out).array(s.amp).null().array(s.phase).array(s.cls);
  EXPECT_EQ(a.call(thickening), -1);
  EXPECT_EQ(idl_recorder::messages().size(), 1u);
  for (auto *map : {&s.out, &s.amp, &s.phase, &s.cls})
    for (auto w : *map) ASSERT_EQ(w, kOutputFill);
}

struct BadSeries {
  const char *what;
  std::function<void(Gated &)> change;
};

class BadGeometry : public Thickening, public testing::WithParamInterface<BadSeries> {};

TEST_P(BadGeometry, IsRefusedWithoutWriting) {
  Gated s(8);
  s.fill([](int j, int, int) { return 900.0 + 50 * j; });
  // The change comes after fill, which needs valid row counts to stay inside the frame.
  GetParam().change(s);
  const auto frames = s.frames;
  EXPECT_EQ(s.run(thickening), -1);
  // Stops the test when the list is empty, because the next line reads its first element.
  ASSERT_EQ(idl_recorder::messages().size(), 1u);
  EXPECT_EQ(idl_recorder::messages()[0].text.rfind("thickening:  ", 0), 0u);
  EXPECT_EQ(s.frames, frames);
  for (auto *map : {&s.out, &s.amp, &s.thick, &s.phase, &s.cls})
    for (auto w : *map) ASSERT_EQ(w, kOutputFill);
}

// Each case breaks one limit of read_geometry. In the matched-rows case frame 5 starts its slices
// at row 26, and frame 0's 8 slice rows would end at 34, beyond 32.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadGeometry,
    testing::Values(BadSeries{"no frames", [](Gated &s) { s.g = 0; }},
                    BadSeries{"33 frames", [](Gated &s) { s.g = 33; }},
                    BadSeries{"no rows", [](Gated &s) { s.set_rows(0, 0, 0); }},
                    BadSeries{"33 rows", [](Gated &s) { s.set_rows(0, 33, 2); }},
                    BadSeries{"apical beyond rows", [](Gated &s) { s.set_rows(0, 10, 11); }},
                    BadSeries{"negative apical", [](Gated &s) { s.set_rows(0, 10, -1); }},
                    BadSeries{"no samples", [](Gated &s) { s.header(0, 4) = 0; }},
                    BadSeries{"65 samples", [](Gated &s) { s.header(0, 4) = 65; }},
                    BadSeries{"later frame without rows", [](Gated &s) { s.set_rows(5, 0, 0); }},
                    BadSeries{"later frame all apical", [](Gated &s) { s.set_rows(5, 4, 4); }},
                    BadSeries{"matched rows overflow the half",
                              [](Gated &s) { s.set_rows(5, 30, 26); }},
                    BadSeries{"returned rows overflow the half",
                              [](Gated &s) {
                                // Frame 0 has 10 slice rows from row 20 and frame 5 has 18 from
                                // row 2. Matching fits (2 + 10), but returning does not (20 + 18 =
                                // 38).
                                s.set_rows(0, 30, 20);
                                for (int j = 1; j < 8; ++j) s.set_rows(j, 30, 20);
                                s.set_rows(5, 20, 2);
                              }}),
    [](const auto &info) {
      // Test names may hold only letters, digits and underscores, so "no rows" becomes no_rows.
      // The cast matters because isalnum is undefined for negative values.
      std::string n = info.param.what;
      for (auto &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

}  // namespace
