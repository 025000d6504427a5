// Every exported routine short of memory: a host that refuses one allocation
// request at a time, walked over the routine's requests.  Each refused call
// returns the routine's failure result and says "not enough memory" on its
// message channel, the host lives on, and the next call (nothing refused)
// gives the normal result.  Routines that get their working storage before
// writing leave the caller's arrays as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "call_external.h"
#include "idl_recorder.h"
#include "lv_phantom.h"
#include "refusing_new.h"
#include "synthetic_heart.h"

namespace {

namespace fs = std::filesystem;
using Map = std::vector<int16_t>;

// One prepared call: the caller's arrays (owned here) and the argument list.
class Call {
 public:
  template <class T>
  Call &array(const std::vector<T> &values) {
    auto &bytes = arrays_.emplace_back(values.size() * sizeof(T));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    args_.array(bytes);
    return *this;
  }
  template <class T>
  Call &value(T v) {
    args_.value(v);
    return *this;
  }
  Call &string(const std::string &s) {
    args_.string(s);
    return *this;
  }
  int32_t run(callext::Routine routine) { return args_.call(routine); }
  // The caller's arrays as they are now.
  std::deque<std::vector<unsigned char>> arrays() const { return arrays_; }

 private:
  std::deque<std::vector<unsigned char>> arrays_;
  callext::Args args_;
};

struct RoutineCase {
  const char *module;
  const char *routine;
  int32_t failure;
  bool arrays_kept;                      // storage is had before the caller's arrays are written
  std::function<void(Call &)> prepare;   // arguments of a call that succeeds
  std::function<void()> after = [] {};   // what ends a call's work (closing a movie)
};

// ---- The calls, from small synthetic data ----

// A sampled half: 12 rows (4 apical rings) of 40 samples and its header.
Map sampled_map(int study) {
  Map map(4096, 0);
  const int base = study == 1 ? 0 : 18, origin = study == 1 ? 0 : 2048;
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 40; ++c) map[origin + r * 64 + c] = static_cast<int16_t>(400 + 30 * r + 7 * (c % 9));
  map[4032 + base + 0] = map[4032 + base + 1] = 100;
  map[4032 + base + 2] = 12;
  map[4032 + base + 3] = 4;
  map[4032 + base + 4] = 40;
  map[4032 + base + 6] = map[4032 + base + 7] = 3200;
  map[4032 + 16] = 800;
  map[4032 + (study == 1 ? 17 : 34)] = 1;
  return map;
}

Map both_studies() {
  Map m = sampled_map(1), two = sampled_map(2);
  for (int w = 2048; w < 4096; ++w)
    if (w < 4032 || w >= 4032 + 18) m[w] = two[w];
  m[4032 + 17] = m[4032 + 34] = 1;
  return m;
}

Map normal_record() {
  Map r(7680, 0);
  for (int b = 0; b < 5; ++b)
    for (int l = 0; l < 12; ++l)
      for (int c = 0; c < 40; ++c) {
        r[1536 * b + 64 * l + c] = b < 3 ? static_cast<int16_t>(500 + 20 * l) : 0;
        r[1536 * b + 768 + 64 * l + c] = 100;
      }
  r[45] = 1;
  return r;
}

void hybrid_sample(Call &c) {
  const std::vector<int16_t> stack = synthetic::make_stack(synthetic::Ventricle{});
  c.value<int16_t>(24).array(stack).value<int16_t>(3).value<int16_t>(40).value(1.0f).value(1.0f);
  c.value<int16_t>(3).value<int16_t>(23).value(32.0f).value(32.0f).value<int16_t>(12).value<int16_t>(20);
  c.value<int16_t>(1).array(Map(4096, 0)).array(Map(3 * 64 * 32, 0));
}

void vorn_normal(Call &c) {
  Map s = both_studies();
  Map marker(4096, 0);
  for (int r = 0; r < 12; ++r)
    for (int col = 10; col < 15; ++col) marker[r * 64 + col] = 300;
  c.array(s).array(marker).array(both_studies()).array(Map(4096, 0));
  for (int i = 0; i < 9; ++i) c.array(Map(4096, 0));
  c.array(normal_record()).value<int16_t>(0).value<int16_t>(0);
}

void feature(Call &c) {
  Map extent = both_studies(), z(4096, 0), marked(4096, 0);
  for (int r = 6; r < 10; ++r)
    for (int col = 10; col < 15; ++col) extent[r * 64 + col] = 0, z[r * 64 + col] = -700;
  c.array(extent).array(z).array(marked).array(Map(4, 0)).array(Map(64 * 40, 0)).array(Map(4096, 0));
  c.array(Map(64 * 40, 0));
}

void return_limits(Call &c) {
  Map map(4096, -7);
  map[4032 + 2] = 12, map[4032 + 3] = 4, map[4032 + 20] = 10, map[4032 + 21] = 3;
  c.array(map).array(normal_record()).value<int16_t>(0);
}

void reverse(Call &c) {
  c.array(both_studies()).array(Map(4096, -1)).array(Map(4096, -2)).array(Map(4096, -3)).array(Map(4096, -4));
  c.value<int16_t>(-5).value<int16_t>(-6);
}

void pet_norm(Call &c) {
  c.array(both_studies()).array(Map(4096, 300)).array(Map(4096, -1)).value<int16_t>(6).value<int16_t>(20);
}

Map bullseye_angles() {
  Map a(4096);
  for (int p = 0; p < 4096; ++p) a[p] = static_cast<int16_t>((p / 7) % 40);
  return a;
}
Map bullseye_distances() {
  Map d(4096);
  for (int p = 0; p < 4096; ++p) d[p] = static_cast<int16_t>(p % 331);
  return d;
}

void polar_dw(Call &c) {
  c.array(both_studies()).array(Map(4096, -7)).value<int16_t>(1).value<int16_t>(0);
  c.array(bullseye_angles()).array(bullseye_distances()).value<int16_t>(1);
}

void polar_vw(Call &c) {
  Map points(3 * 64 * 32, 0);
  for (int k = 0; k < 12 * 40; ++k) {
    points[3 * k] = static_cast<int16_t>(k % 64), points[3 * k + 1] = static_cast<int16_t>(k / 64);
    points[3 * k + 2] = static_cast<int16_t>(k % 24);
  }
  c.array(both_studies()).array(points).array(Map(4096, -7)).value<int16_t>(1).value<int16_t>(0);
  c.array(bullseye_angles()).array(bullseye_distances());
}

// A gated series of 32 frames whose wall brightens over the cycle.
void thickening(Call &c) {
  constexpr int g = 32;
  Map frames(g * 4096, 0);
  for (int j = 0; j < g; ++j) {
    int16_t *f = &frames[j * 4096];
    f[4032 + 2] = 10, f[4032 + 3] = 2, f[4032 + 4] = 40, f[4032 + 16] = 1200;
    for (int r = 0; r < 10; ++r)
      for (int col = 0; col < 40; ++col)
        f[r * 64 + col] = static_cast<int16_t>(1000 + 200 * std::cos(6.2831853 * (j - col / 10.0) / g));
  }
  c.value<int16_t>(g).array(frames).array(Map(g * 4096, 31000));
  for (int i = 0; i < 4; ++i) c.array(Map(4096, 31000));
}

void bandb1d(Call &c) {
  std::vector<float> scores(15 * 18);
  for (size_t i = 0; i < scores.size(); ++i) scores[i] = static_cast<float>((i * 37) % 101) / 10.0f;
  c.array(scores).array(Map(16, -3)).value<int16_t>(15);
}

std::string scratch_file(const char *name) {
  return (fs::temp_directory_path() / (std::string("oom-") + std::to_string(getpid()) + "-" + name)).string();
}

void defsegread(Call &c) {
  Map feature_record(64 * 40, 0);
  feature_record[0] = 1;
  int16_t *own = &feature_record[2 * 64];  // defect 1: rows 2 and 4
  own[0] = 1, own[4] = 1, own[5] = 2, own[6] = -600;
  feature_record[4 * 64] = 1, feature_record[4 * 64 + 4] = 1, feature_record[4 * 64 + 5] = 2;
  feature_record[4 * 64 + 6] = 300;
  c.string(scratch_file("segments.dat")).array(feature_record).value<int16_t>(3).string("M").string("SMITH^JOHN");
  c.string("12345").value<int16_t>(1).value(0.0f).array(normal_record());
}

void sliceidl(Call &c) {
  constexpr int n = 24;
  Map in(n * n * n);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i % 997);
  c.array(in).array(Map(n * n * n, -999)).array(std::vector<float>{20, 10}).array(std::vector<float>{12, 11, 13});
  c.value<int16_t>(n).value<int16_t>(n);
}

void lvaxis_idlsub(Call &c) {
  static const Map volume = synthetic::make_lv_volume(synthetic::LvPhantom{});
  c.array(volume).value<int16_t>(0).value<int16_t>(64).value<int16_t>(64).value<int16_t>(64);
  c.array(std::vector<float>{-111, -222, -333}).array(std::vector<float>{-1, -1, -1});
}

std::vector<uint8_t> picture(int w, int h, int seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 37 + seed * 91 + i / 7) & 0xff);
  return p;
}

// Frame 1 of a movie whose frame 0 was written before: the compressed frame's
// buffer and the index entry are what frame 1 needs.
void avi_frame(Call &c, int16_t index) {
  c.string(scratch_file("movie.avi")).array(picture(64, 48, index)).value<int16_t>(64).value<int16_t>(48);
  c.value<int16_t>(index).string("MJPG").value<int16_t>(40).value<int16_t>(0);
}

const std::vector<RoutineCase> &cases() {
  static const std::vector<RoutineCase> all = {
      {MIRELO_PATH, "hybrid_sample", -1, false, hybrid_sample},
      {MIRELO_PATH, "vorn_normal", -1, false, vorn_normal},
      {MIRELO_PATH, "feature", -1, true, feature},
      {MIRELO_PATH, "return_limits", -1, false, return_limits},
      {MIRELO_PATH, "reverse", -1, false, reverse},
      {MIRELO_PATH, "pet_norm", -1, false, pet_norm},
      {MIRELO_PATH, "polar_dw", -1, true, polar_dw},
      {MIRELO_PATH, "polar_vw", -1, true, polar_vw},
      {WALLTHICK_PATH, "thickening", -1, true, thickening},
      {QUASTREL_PATH, "bandb1d", -1, true, bandb1d},
      {SEGOUT_PATH, "defsegread", -1, true, defsegread,
       [] { std::remove(scratch_file("segments.dat").c_str()); }},
      {DAXILO_PATH, "sliceidl", -1, true, sliceidl},
      {DAXILO_PATH, "lvaxis_idlsub", -1, false, lvaxis_idlsub},
      {VORNCREATEAVI_PATH, "vorn_create_avi", 0, false, [](Call &c) { avi_frame(c, 1); }},
  };
  return all;
}

// The request numbers refused in a walk over `count` requests: every one up
// to a cap, else an even sample that keeps the first and the last.
std::vector<long> walk(long count, long cap) {
  std::vector<long> points;
  if (count <= cap) {
    for (long n = 1; n <= count; ++n) points.push_back(n);
    return points;
  }
  for (long i = 0; i < cap; ++i) points.push_back(1 + i * (count - 1) / (cap - 1));
  return points;
}

struct Outcome {
  int32_t result;
  std::string messages;  // IDL messages and standard error
  bool refused;
  long requests;
};

class RoutinesShortOfMemory : public testing::TestWithParam<RoutineCase> {
 protected:
  void SetUp() override {
    module_.emplace(GetParam().module);
    routine_ = module_->routine(GetParam().routine);
  }
  void TearDown() override {
    GetParam().after();
    std::remove(scratch_file("movie.avi").c_str());
  }

  // Whatever an AVI call needs first: frame 0 of the movie, written before
  // anything is refused.
  void open_movie() {
    if (std::string(GetParam().routine) != "vorn_create_avi") return;
    Call zero;
    avi_frame(zero, 0);
    ASSERT_EQ(zero.run(routine_), 1) << idl_recorder::text();
  }
  void close_movie() {
    if (std::string(GetParam().routine) != "vorn_create_avi") return;
    Call close;
    close.string(scratch_file("movie.avi")).array(std::vector<uint8_t>(3)).value<int16_t>(1).value<int16_t>(1);
    close.value<int16_t>(-999).string("").value<int16_t>(40).value<int16_t>(0);
    close.run(routine_);
  }

  // One call with request `nth` refused (0: none).
  Outcome call(Call &c, long nth) {
    idl_recorder::clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    refusing_new::arm(nth);
    const int32_t result = c.run(routine_);
    const bool refused = refusing_new::refused();
    const long requests = refusing_new::disarm();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    GetParam().after();
    return {result, idl_recorder::text() + err, refused, requests};
  }

  std::optional<callext::Module> module_;
  callext::Routine routine_ = nullptr;
};

TEST_P(RoutinesShortOfMemory, EachRefusalFailsTheCallAndTheNextSucceeds) {
  const RoutineCase &rc = GetParam();
  open_movie();
  Call first;
  rc.prepare(first);
  const Outcome normal = call(first, 0);
  close_movie();
  ASSERT_NE(normal.result, rc.failure) << normal.messages;
  // Some routines work in fixed storage only: nothing to refuse there.
  RecordProperty("requests", static_cast<int>(normal.requests));

  for (long nth : walk(normal.requests, 12)) {
    SCOPED_TRACE(testing::Message() << rc.routine << ": request " << nth << " of " << normal.requests);
    open_movie();
    Call refused;
    rc.prepare(refused);
    const auto before = refused.arrays();
    const Outcome o = call(refused, nth);
    // A call's requests can vary a little (file names, folder contents): one
    // that never reached the refusal simply succeeded.
    if (!o.refused) {
      EXPECT_EQ(o.result, normal.result);
      close_movie();
      continue;
    }
    EXPECT_EQ(o.result, rc.failure);
    // The guard's line, or the routine's own words for the same (the AVI
    // writer's AVIERR_MEMORY, the axis finder's "allocation failure").
    const bool said = o.messages.find("not enough memory") != std::string::npos ||
                      o.messages.find("AVIERR_MEMORY") != std::string::npos ||
                      o.messages.find("allocation failure") != std::string::npos;
    EXPECT_TRUE(said) << o.messages;
    if (rc.arrays_kept) {
      EXPECT_TRUE(refused.arrays() == before) << "the caller's arrays changed";
    }
    if (std::string(rc.routine) == "vorn_create_avi") {
      // The movie was closed at its last good frame: the file is there, and
      // a further frame finds no open movie.
      EXPECT_TRUE(fs::exists(scratch_file("movie.avi")));
      Call further;
      avi_frame(further, 2);
      EXPECT_EQ(call(further, 0).result, 0);
    }
    close_movie();

    open_movie();
    Call next;
    rc.prepare(next);
    EXPECT_EQ(call(next, 0).result, normal.result);
    close_movie();
  }
}

INSTANTIATE_TEST_SUITE_P(ExportedRoutines, RoutinesShortOfMemory, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<RoutineCase> &info) { return std::string(info.param.routine); });

}  // namespace
