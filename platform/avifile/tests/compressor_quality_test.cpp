// The quality given to a compressed stream reaches every frame: Motion JPEG
// and Cinepak read their quantiser from the frame, not from the codec.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "avifile.h"
#include "movie_probe.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 64, kHeight = 48, kFrames = 3;

// Bottom-up 24-bit rows with fine detail, so the quantiser shows in the size.
std::vector<uint8_t> dib(int seed) {
  const int stride = ((24 * kWidth + 31) / 32) * 4;
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * kHeight);
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < 3 * kWidth; ++c) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      rows[static_cast<size_t>(r) * stride + c] = static_cast<uint8_t>((r * 4 + c * 2) / 3 + (x & 63));
    }
  return rows;
}

// Writes a movie through the AVIFile calls; its size in bytes.
uintmax_t write_movie(const fs::path &file, const char *handler, uint32_t quality) {
  avi::PAVIFILE f = nullptr;
  avi::PAVISTREAM video = nullptr, compressed = nullptr;
  EXPECT_EQ(avi::AVIFileOpen(&f, file.c_str(), avi::OF_WRITE | avi::OF_CREATE), 0);
  avi::AVISTREAMINFO info{};
  info.fccType = avi::streamtypeVIDEO;
  info.dwScale = 40;
  info.dwRate = 1000;
  EXPECT_EQ(avi::AVIFileCreateStream(f, &video, &info), 0);
  avi::AVICOMPRESSOPTIONS options{};
  options.fccHandler = avi::fourcc(handler);
  options.dwQuality = quality;
  EXPECT_EQ(avi::AVIMakeCompressedStream(&compressed, video, &options), 0);
  avi::BITMAPINFOHEADER format{40, kWidth, kHeight, 1, 24, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(avi::AVIStreamSetFormat(compressed, 0, &format, sizeof format), 0);
  for (int i = 0; i < kFrames; ++i) {
    const auto rows = dib(i);
    EXPECT_EQ(avi::AVIStreamWrite(compressed, i, 1, rows.data(), static_cast<int32_t>(rows.size()),
                                  avi::AVIIF_KEYFRAME),
              0);
  }
  avi::AVIStreamRelease(compressed);
  avi::AVIStreamRelease(video);
  avi::AVIFileRelease(f);
  return fs::file_size(file);
}

TEST(CompressorQuality, HigherQualityMakesLargerFramesForEveryQuantisedCodec) {
  const fs::path dir = fs::temp_directory_path() / ("avi-quality-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char *handler : {"MJPG", "cvid"}) {
    SCOPED_TRACE(handler);
    std::map<uint32_t, uintmax_t> size;
    // 0 is the encoder's own default; 1..10000 the AVIFile scale.
    for (uint32_t quality : {0u, 1u, 5000u, 10000u}) {
      const fs::path file = dir / (std::string(handler) + std::to_string(quality) + ".avi");
      size[quality] = write_movie(file, handler, quality);
      EXPECT_EQ(movie_probe::probe(file), movie_probe::expected_probe(handler == std::string("MJPG") ? "mjpeg" : "cinepak",
                                                                      kWidth, kHeight, "25/1", kFrames))
          << quality;
    }
    EXPECT_LT(size[1], size[5000]);
    EXPECT_LT(size[5000], size[10000]);
  }
  fs::remove_all(dir);
}

}  // namespace
