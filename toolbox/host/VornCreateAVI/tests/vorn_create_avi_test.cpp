/*
 * Drives the movie routine through its argument-array call and judges the files with outside
 * tools. A movie starts with frame 0, goes on with higher indices and ends with -999; the routine
 * returns 1 or 0, and the reason for a 0 is read from the recorded messages. The module keeps the
 * open movie between calls, so the calls within a test depend on their order.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "call_external.h"
#include "idl_recorder.h"
#include "movie_probe.h"

namespace fs = std::filesystem;

namespace {

// Every byte moves by 91 modulo 256 from one seed to the next, so a frame repeated or out of order
// shows in the decoded bytes.
std::vector<uint8_t> picture(int w, int h, int seed) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 37 + seed * 91 + i / 7) & 0xff);
  return p;
}

using movie_probe::expected_probe;
using movie_probe::probe;
using movie_probe::tool;

class VornCreateAvi : public testing::Test {
 protected:
  // An optional, so that a test can unload the module midway by resetting it. It must stay
  // declared before routine, which is initialised from it.
  std::optional<callext::Module> module{std::in_place, VORNCREATEAVI_PATH};
  callext::Routine routine = module->routine("vorn_create_avi");
  fs::path dir = fs::temp_directory_path() / ("avi-" + std::to_string(getpid()));

  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    idl_recorder::clear();
  }
  void TearDown() override { fs::remove_all(dir); }

  // Packs the eight arguments in the routine's order. drop lowers only the count passed, so 1
  // gives a call with 7 arguments; dialog 1 on frame 0 asks for the options dialog.
  int32_t frame(const fs::path &file, std::vector<uint8_t> &rgb, int16_t w, int16_t h, int16_t index,
                const std::string &code = "", int16_t ms = 40, int drop = 0, int16_t dialog = 0) {
    callext::Args a;
    a.string(file.string()).array(rgb).value(w).value(h).value(index).string(code).value(ms).value(dialog);
    return routine(a.argc() - drop, a.argv());
  }
  // The index -999 is acted on before the size is looked at, so a dummy 1 x 1 picture is enough.
  int32_t close(const fs::path &file) {
    std::vector<uint8_t> none(3);
    return frame(file, none, 1, 1, -999);
  }
};

// Written frame by frame: ffprobe sees the count, size, rate and codec, and
// ffmpeg decodes the very pictures that went in.
TEST_F(VornCreateAvi, UncompressedMovieDecodesToItsInputPictures) {
  // Both widths need row padding: 30 bytes become 32, and 9 become 12.
  for (int w : {10, 3}) {
    SCOPED_TRACE(w);
    const int h = 6;
    const fs::path file = dir / ("raw" + std::to_string(w) + ".avi");
    std::vector<uint8_t> all;
    for (int i = 0; i < 5; ++i) {
      auto p = picture(w, h, i);
      ASSERT_EQ(frame(file, p, w, h, i, i == 0 ? "DIB " : ""), 1);
      all.insert(all.end(), p.begin(), p.end());
    }
    ASSERT_EQ(close(file), 1);
    EXPECT_EQ(probe(file), expected_probe("rawvideo", w, h, "25/1", 5));
    // IDL's first row is the bottom of the picture, so ffmpeg's top row is
    // the caller's last: flip back.
    const std::string decoded =
        tool({"ffmpeg", "-v", "error", "-i", file.string(), "-vf", "vflip", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(decoded, std::string(all.begin(), all.end()));
  }
  EXPECT_TRUE(idl_recorder::messages().empty());
}

TEST_F(VornCreateAvi, CompressedCodesMakeFilesFfprobeAccepts) {
  // The frame rate is 1000 / ms: 100 gives 10/1 and 50 gives 20/1. MSVC and msvc reach the same
  // codec, though just the capitals also ask for quality 7500.
  struct Case {
    std::string code, codec;
    int16_t ms;
    std::string rate;
  } cases[] = {{"MSVC", "msvideo1", 40, "25/1"},
               {"msvc", "msvideo1", 100, "10/1"},
               {"cvid", "cinepak", 40, "25/1"},
               {"MJPG", "mjpeg", 50, "20/1"},
               {"abc", "rawvideo", 40, "25/1"}};  // not 4 characters: uncompressed
  for (const auto &c : cases) {
    SCOPED_TRACE(c.code);
    const fs::path file = dir / (c.code + ".avi");
    for (int i = 0; i < 4; ++i) {
      auto p = picture(32, 24, i);
      ASSERT_EQ(frame(file, p, 32, 24, i, c.code, c.ms), 1) << idl_recorder::text();
    }
    ASSERT_EQ(close(file), 1);
    EXPECT_EQ(probe(file), expected_probe(c.codec, 32, 24, c.rate, 4));
  }
}

TEST_F(VornCreateAvi, BadCallsAreRefusedWithAMessage) {
  const fs::path file = dir / "m.avi";
  auto p = picture(8, 8, 1);
  auto small = picture(4, 4, 1);
  // Each call is a lambda so that it runs inside the loop, after the recorder is cleared. None may
  // leave a movie open, since index 3 must meet the no-movie error.
  struct Case {
    std::function<int32_t()> call;
    std::string message;
  } cases[] = {
      {[&] { return frame(file, p, 8, 8, 0, "", 40, 1); }, "Incorrect number of arguments."},
      {[&] { return frame("", p, 8, 8, 0); }, "AVI Filename is missing."},
      {[&] { return frame(file, p, 8, 8, 3); }, "AVI Creation Error:  108  [AVIERR_BADHANDLE]"},
      {[&] { return frame(file, p, 0, 8, 0); }, "AVI Creation Error:  106  [AVIERR_BADPARAM]"},
      {[&] { return frame(file, p, 8, -2, 0); }, "AVI Creation Error:  106  [AVIERR_BADPARAM]"},
      {[&] { return frame(file, p, 8, 8, 0, "XVID"); },
       "AVI Creation Error:  113  [AVIERR_NOCOMPRESSOR: a suitable compressor could not be found]"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    idl_recorder::clear();
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(idl_recorder::text(), c.message + "\n");
  }
  EXPECT_TRUE(fs::is_empty(dir));  // nothing half-made was left

  // A frame of another size is refused; the movie goes on.
  ASSERT_EQ(frame(file, p, 8, 8, 0), 1);
  idl_recorder::clear();
  EXPECT_EQ(frame(file, small, 4, 4, 1), 0);
  EXPECT_EQ(idl_recorder::text(), "AVI Creation Error:  107  [AVIERR_BADSIZE]\n");
  ASSERT_EQ(frame(file, p, 8, 8, 1), 1);
  // A first frame while a movie is open finishes that movie.
  idl_recorder::clear();
  // The routine closes m.avi, reports that and returns 0 without creating second.avi. The refused
  // 4 x 4 frame is not counted, so m.avi has 2 frames.
  EXPECT_EQ(frame(dir / "second.avi", p, 8, 8, 0), 0);
  EXPECT_EQ(idl_recorder::messages().size(), 1u);
  EXPECT_EQ(probe(file), expected_probe("rawvideo", 8, 8, "25/1", 2));
  EXPECT_EQ(frame(file, p, 8, 8, 2), 0);  // no movie open any more
  EXPECT_EQ(close(file), 1);
}

// With no display, no Qt platform named and no Qt application, the options
// dialog could not be seen: the call fails at once and writes nothing.
TEST_F(VornCreateAvi, OptionsDialogWithoutADisplayFailsAtOnce) {
  const char *const variables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  // nullopt marks a variable that was unset, so that restoring does not turn it into an empty one.
  std::vector<std::optional<std::string>> saved;
  for (const char *v : variables) {
    const char *value = std::getenv(v);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(v);
  }
  const fs::path file = dir / "unseen.avi";
  auto p = picture(8, 8, 1);
  EXPECT_EQ(frame(file, p, 8, 8, 0, "MJPG", 40, 0, 1), 0);
  ASSERT_EQ(idl_recorder::messages().size(), 1u);
  EXPECT_EQ(idl_recorder::messages()[0].text.rfind("AVI Creation Error:", 0), 0u) << idl_recorder::text();
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(frame(file, p, 8, 8, 1), 0);  // no movie was opened
  for (size_t i = 0; i < saved.size(); ++i)
    if (saved[i]) setenv(variables[i], saved[i]->c_str(), 1);
}

TEST_F(VornCreateAvi, FailedWriteLeavesAValidMovieUpToTheLastGoodFrame) {
  const fs::path file = dir / "full.avi";
  auto p = picture(64, 64, 2);  // 12288 bytes a frame
  rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  // Without this, the write past the limit would kill the process by signal instead of failing
  // with an error.
  signal(SIGXFSZ, SIG_IGN);
  rlimit limit = old;
  // This is 38112 bytes: after three frames about 1000 remain, too few for another 12288, so the
  // fourth write fails.
  limit.rlim_cur = 224 + 3 * (8 + 12288) + 1000;  // room for three frames and their index
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  int written = 0;
  for (int i = 0; i < 6 && frame(file, p, 64, 64, i) == 1; ++i) ++written;
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(idl_recorder::text(), "AVI Creation Error:  110  [AVIERR_FILEWRITE: disk error while writing file]\n");
  EXPECT_EQ(probe(file), expected_probe("rawvideo", 64, 64, "25/1", 3));
  // The failed write has already closed the movie; closing again still returns 1.
  EXPECT_EQ(close(file), 1);
}

TEST_F(VornCreateAvi, MovieLeftOpenIsCompletedWhenTheModuleUnloads) {
  const fs::path file = dir / "abandoned.avi";
  for (int i = 0; i < 3; ++i) {
    auto p = picture(16, 16, i);
    ASSERT_EQ(frame(file, p, 16, 16, i), 1);
  }
  // Unloading runs the module's static destructors, and the one for the open movie finishes the
  // file. routine must not be called after this.
  module.reset();
  EXPECT_EQ(probe(file), expected_probe("rawvideo", 16, 16, "25/1", 3));
}

}  // namespace
