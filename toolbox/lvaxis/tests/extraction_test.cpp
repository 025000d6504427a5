// Left-ventricle extraction: region labels, opening, threshold and the
// per-slice rules, on small planes and on synthetic shells.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lv_phantom.h"
#include "lv_planes.h"
#include "numerics.h"

using namespace lvaxis;

namespace {

// N x N byte plane from text rows ('#' = 255).
struct Plane {
  int N;
  uint8_t **p;
  explicit Plane(const std::vector<std::string> &rows) : N(int(rows.size())), p(bmatrix(0, N - 1, 0, N - 1)) {
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) p[r][c] = rows[r][c] == '#' ? 255 : 0;
  }
  ~Plane() { free_bmatrix(p, 0, N - 1, 0, N - 1); }
  std::string row(int r) const {
    std::string s;
    for (int c = 0; c < N; ++c) s += p[r][c] ? '#' : '.';
    return s;
  }
};

struct Extraction {
  int N, S;
  std::vector<uint8_t **> mask;
  float threshold = 0, working = -7;
  int mid = -1;
  std::string out, err;
  Extraction(std::vector<int16_t> &volume, int n, int s, int mode = 0) : N(n), S(s), mask(s) {
    for (auto &m : mask) m = bmatrix(0, N - 1, 0, N - 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    extract_lv(volume.data(), mode, &N, &N, &S, mask.data(), &threshold, &mid, &working);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  }
  ~Extraction() {
    for (auto &m : mask) free_bmatrix(m, 0, N - 1, 0, N - 1);
  }
  long pixels(int s) const {
    long n = 0;
    for (int r = 0; r < N; ++r)
      for (int c = 0; c < N; ++c) n += mask[s][r][c] != 0;
    return n;
  }
  int first_threshold() const {
    const size_t p = out.find("THRESHOLD = ");
    return p == std::string::npos ? -1 : std::stoi(out.substr(p + 12));
  }
};

}  // namespace

TEST(LabelRegions, RegionJoinedOnTheBoxBorderIsOne) {
  // The two arms meet only in the box's last row; the pair that merges them
  // is seen from the arm's pixel in the box's last column.
  Plane plane({".....", ".#.#.", ".#.#.", ".###.", "....."});
  std::vector<int32_t> labels;
  int count = 0;
  label_regions(plane.p, 5, {1, 3, 1, 3}, labels, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(labels[1 * 5 + 3], 1);
}

TEST(LabelRegions, DiagonalTouchAndRasterNumbering) {
  Plane plane({"........", ".##...#.", "...#..#.", "....#...", ".#......", ".#...##.", "........", "........"});
  const Box box = {1, 5, 1, 6};
  std::vector<int32_t> labels;
  int count = 0;
  label_regions(plane.p, 8, box, labels, &count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(labels[1 * 8 + 1], 1);  // the diagonal chain from (1,1) to (3,4)
  EXPECT_EQ(labels[3 * 8 + 4], 1);
  EXPECT_EQ(labels[1 * 8 + 6], 2);
  EXPECT_EQ(labels[4 * 8 + 1], 3);
  EXPECT_EQ(labels[5 * 8 + 5], 4);
  EXPECT_EQ(labels[0], 0);
}

TEST(Morphology, OpeningRemovesThinLinesAndKeepsBlocks) {
  Plane plane({"........", ".###....", ".###..#.", ".###..#.", "......#.", "#######.", "........", "........"});
  const auto element = square_element(2);
  erode(plane.p, 8, 8, element, 2);
  EXPECT_EQ(plane.row(1), ".##.....");
  EXPECT_EQ(plane.row(2), ".##.....");
  EXPECT_EQ(plane.row(5), "........");
  dilate(plane.p, 8, 8, element, 2);
  EXPECT_EQ(plane.row(1), ".###....");
  EXPECT_EQ(plane.row(3), ".###....");
  EXPECT_EQ(plane.row(2), ".###....");
  EXPECT_EQ(plane.row(5), "........");
}

TEST(ExtractLv, ShellGivesAConnectedMaskWithGreyValues) {
  synthetic::LvPhantom p;
  std::vector<int16_t> volume = synthetic::make_lv_volume(p);
  Extraction x(volume, 64, 64);
  EXPECT_EQ(x.err, "WARNING:  Out of Range for threshold computation.\n");
  EXPECT_GE(x.threshold, 72.0f);
  EXPECT_LE(x.threshold, 120.0f);
  EXPECT_EQ(x.threshold, float(int(x.threshold)));
  EXPECT_NEAR(x.mid, 32, 1);
  EXPECT_GT(x.pixels(x.mid), 100);
  EXPECT_EQ(x.pixels(2), 0);
  EXPECT_EQ(x.pixels(62), 0);
  // Mask pixels carry grey values above the threshold; far from the shell
  // nothing is kept.
  for (int s = 0; s < 64; ++s)
    for (int r = 0; r < 64; ++r)
      for (int c = 0; c < 64; ++c) {
        const int v = x.mask[s][r][c];
        if (v) {
          ASSERT_GT(v, x.threshold);
        }
      }
}

TEST(ExtractLv, HotVoxelIsClippedAndNegativeVoxelsCleared) {
  synthetic::LvPhantom p;
  std::vector<int16_t> volume = synthetic::make_lv_volume(p);
  volume[10] = 30000;
  volume[11] = -3;
  Extraction x(volume, 64, 64);
  EXPECT_NE(x.out.find("Changing MAX -> "), std::string::npos);
  EXPECT_EQ(volume[11], 0);
  EXPECT_EQ(x.err, "");  // min is 0 now
  EXPECT_GT(x.pixels(x.mid), 100);
}

TEST(ExtractLv, LowCountsKeepTheirRawValues) {
  synthetic::LvPhantom p;
  p.peak = 200, p.background = 0;
  std::vector<int16_t> volume = synthetic::make_lv_volume(p);
  int max = 0;
  for (int16_t v : volume) max = std::max<int>(max, v);
  Extraction x(volume, 64, 64);
  EXPECT_LE(x.first_threshold(), int(max * 120.0 / 255.0));
  EXPECT_GT(x.pixels(x.mid), 50);
}

TEST(ExtractLv, DisconnectedSlicesBeyondTheVentricleAreCleared) {
  // The shell, and a separate hot blob in slices 52-56 that no slice joins.
  synthetic::LvPhantom p;
  p.azimuth_deg = 0, p.elevation_deg = 90;  // along the slices: compact in z
  p.centre = {32, 32, 30};
  std::vector<int16_t> volume = synthetic::make_lv_volume(p);
  for (int z = 52; z <= 56; ++z)
    for (int y = 8; y < 14; ++y)
      for (int x = 8; x < 14; ++x) volume[x + 64 * (y + 64 * z)] = 1200;
  Extraction x(volume, 64, 64);
  for (int s = 52; s <= 56; ++s) EXPECT_EQ(x.pixels(s), 0) << s;
  EXPECT_GT(x.pixels(30), 50);
}

TEST(ExtractLv, ModeFlagChecksTheCavityBeforeExtraction) {
  // With the mode flag set the threshold may rise while the mid slice's
  // centre is not yet clear, up to two thirds of 255.
  synthetic::LvPhantom p;
  p.azimuth_deg = 0, p.elevation_deg = 90;  // the cavity crosses the slices
  p.centre = {32, 32, 30};
  std::vector<int16_t> volume = synthetic::make_lv_volume(p);
  Extraction x(volume, 64, 64, 1);
  EXPECT_LE(x.threshold, 170.0f);
  EXPECT_GE(x.threshold, 72.0f);
  // The check's closing lines come before the extraction.
  const size_t check = x.out.find(" ] ** "), extracting = x.out.find("Extracting LV from data ...\n");
  ASSERT_NE(check, std::string::npos);
  EXPECT_LT(check, extracting);
  EXPECT_NE(x.out.find("THRESHOLD = " + std::to_string(int(x.threshold)) + "\n"), std::string::npos);
  EXPECT_GT(x.pixels(x.mid), 50);
}
