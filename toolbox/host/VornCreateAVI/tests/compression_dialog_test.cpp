// The compression options dialog of frame 0 with the options flag, driven
// through the CALL_EXTERNAL harness on the offscreen platform: the host's Qt
// application is this test's, and every dialog is answered by script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DialogScript.h"
#include "JsonLine.h"
#include "call_external.h"
#include "idl_recorder.h"
#include "movie_probe.h"

namespace fs = std::filesystem;

namespace {

constexpr int16_t kWidth = 32, kHeight = 24;
const std::string kCaption = "Video Compression";
const std::string kDone = "{\"result\": 1, \"messages\": \"\"}";
const std::string kCancelled = "{\"result\": 0, \"messages\": \"AVI Creation Error:  -16384  [Success];\"}";

std::vector<uint8_t> picture(int seed) {
  std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * 3);
  uint32_t x = 88172645u + static_cast<uint32_t>(seed);
  for (size_t i = 0; i < p.size(); ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    p[i] = static_cast<uint8_t>(i / 5 + (x & 63));
  }
  return p;
}

std::string probe(const fs::path &file) { return movie_probe::probe(file); }

std::string expected_probe(const std::string &codec, int frames) {
  return movie_probe::expected_probe(codec, kWidth, kHeight, "25/1", frames);
}

// Counts the dialogs shown; one shown where none should be is cancelled so
// that the call returns.
class DialogWatch : public QObject {
 public:
  int shown = 0;
  bool cancel = false;
  bool eventFilter(QObject *object, QEvent *event) override {
    if (event->type() == QEvent::Show)
      if (auto *dialog = qobject_cast<QDialog *>(object)) {
        ++shown;
        if (cancel) QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
      }
    return false;
  }
};

class CompressionDialog : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "compression_dialog_test";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);  // the host's application, for the process
  }

  callext::Module module{VORNCREATEAVI_PATH};
  callext::Routine routine = module.routine("vorn_create_avi");
  fs::path dir = fs::temp_directory_path() / ("avi-dialog-" + std::to_string(getpid()));
  DialogWatch watch;

  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    idl_recorder::clear();
    qApp->installEventFilter(&watch);
  }
  void TearDown() override {
    qApp->removeEventFilter(&watch);
    fs::remove_all(dir);
  }

  int32_t frame(const fs::path &file, int16_t index, const std::string &code, int16_t flag) {
    auto rgb = picture(index);
    callext::Args a;
    a.string(file.string()).array(rgb).value(kWidth).value(kHeight).value(index).string(code).value(int16_t{40})
        .value(flag);
    return routine(a.argc(), a.argv());
  }
  int32_t close(const fs::path &file) { return frame(file, -999, "", 0); }

  // Runs the script: "avi FILE INDEX CODE FLAG" calls the routine (its result
  // and messages are the line's output); the rest are the dialog commands.
  std::string run(const std::vector<std::string> &lines) {
    std::string all;
    CScriptRunner runner(
        lines,
        [&](const std::vector<std::string> &w, std::string &out) {
          if (w[0] == "avi" && w.size() == 5) {
            idl_recorder::clear();
            const int32_t r = frame(dir / w[1], static_cast<int16_t>(std::stoi(w[2])), w[3],
                                    static_cast<int16_t>(std::stoi(w[4])));
            std::string said;
            for (const auto &m : idl_recorder::messages()) said += m.text + ";";
            out = JsonLine().Number("result", r).Text("messages", said).Str();
            return true;
          }
          out = "unknown call";
          return false;
        },
        [&](const std::string &line) { all += line + "\n"; });
    EXPECT_TRUE(runner.Run()) << all;
    return all;
  }

  void write_rest(const fs::path &file, int frames) {
    for (int16_t i = 1; i < frames; ++i) ASSERT_EQ(frame(file, i, "", 0), 1) << idl_recorder::text();
    ASSERT_EQ(close(file), 1);
  }
};

// The dialog as it opens: caption, the compressors in order on Full Frames,
// the quality bar at 75 and disabled, OK the default, the list focused.
TEST_F(CompressionDialog, OpensOnFullFramesWithTheListFocused) {
  const std::string all = run({"avi opened.avi 0 XVID 1", "wait-dialog \"Video Compression\" 30",
                               "expect dialog title \"Video Compression\"", "expect dialog default 1",
                               "dump 1000", "expect 1000 text \"Full Frames (Uncompressed)\"",
                               "expect 1001 enabled 0", "expect 1001 text 75", "expect 1000 focused 1", "key dialog Tab",
                               "expect 1 focused 1", "key dialog Tab", "expect 2 focused 1", "key dialog Tab",
                               "expect 1000 focused 1", "key dialog Return"});
  EXPECT_NE(all.find("[[\"Full Frames (Uncompressed)\"], [\"Cinepak\"], [\"Microsoft Video 1\"], "
                     "[\"Motion JPEG\"]]"),
            std::string::npos)
      << all;
  // Tab wraps round to the list; Return there is OK: full frames, and the
  // code text "XVID" (no compressor) was not read.
  EXPECT_NE(all.find(kDone), std::string::npos) << all;
  EXPECT_EQ(watch.shown, 1);
  write_rest(dir / "opened.avi", 3);
  EXPECT_EQ(probe(dir / "opened.avi"), expected_probe("rawvideo", 3));
}

// Each entry makes its codec; the code text is not read after OK.
TEST_F(CompressionDialog, EachCompressorChosenMakesItsCodec) {
  const struct {
    const char *entry, *codec;
  } cases[] = {{"Motion JPEG", "mjpeg"},
               {"Cinepak", "cinepak"},
               {"Microsoft Video 1", "msvideo1"},
               {"Full Frames (Uncompressed)", "rawvideo"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entry);
    const std::string name = std::string(c.codec) + ".avi";
    const bool full = std::string(c.codec) == "rawvideo";
    const std::string all = run({"avi " + name + " 0 XVID 1", "wait-dialog \"Video Compression\" 30",
                                 "select 1000 \"" + std::string(c.entry) + "\"",
                                 std::string("expect 1001 enabled ") + (full ? "0" : "1"), "click 1"});
    EXPECT_NE(all.find(kDone), std::string::npos) << all;
    write_rest(dir / name, 4);
    EXPECT_EQ(probe(dir / name), expected_probe(c.codec, 4));
  }
}

// With a compressor chosen the quality bar is a tab stop after the list;
// Home and End give 0 and 100, and 100 makes larger Motion JPEG frames.
TEST_F(CompressionDialog, QualityBarIsReachedByTabAndSetsTheQuality) {
  std::vector<uintmax_t> size;
  for (const char *key : {"Home", "End"}) {
    SCOPED_TRACE(key);
    const std::string name = std::string(key) + ".avi";
    const std::string all =
        run({"avi " + name + " 0 MSVC 1", "wait-dialog \"Video Compression\" 30", "select 1000 \"Motion JPEG\"",
             "expect 1000 focused 1", "key dialog Tab", "expect 1001 focused 1", "expect 1001 text 75", std::string("key 1001 ") + key,
             std::string("expect 1001 text ") + (std::string(key) == "Home" ? "0" : "100"), "key dialog Tab",
             "expect 1 focused 1", "key dialog Return"});
    EXPECT_NE(all.find(kDone), std::string::npos) << all;
    write_rest(dir / name, 3);
    EXPECT_EQ(probe(dir / name), expected_probe("mjpeg", 3));
    size.push_back(fs::file_size(dir / name));
  }
  ASSERT_EQ(size.size(), 2u);
  EXPECT_LT(size[0], size[1]);
}

// Cancel (Escape or the button) fails the call with code 0: no movie is open,
// no file is made, and an older file of the name stays as it was.
TEST_F(CompressionDialog, CancelFailsAndWritesNothing) {
  std::ofstream(dir / "older.avi") << "older";
  for (const char *answer : {"key dialog Escape", "click 2"}) {
    SCOPED_TRACE(answer);
    for (const char *name : {"older.avi", "new.avi"}) {
      const std::string all =
          run({std::string("avi ") + name + " 0 MJPG 1", "wait-dialog \"Video Compression\" 30", answer});
      EXPECT_NE(all.find(kCancelled), std::string::npos) << all;
      idl_recorder::clear();
      EXPECT_EQ(frame(dir / name, 1, "", 0), 0);
      EXPECT_EQ(idl_recorder::text(), "AVI Creation Error:  108  [AVIERR_BADHANDLE]\n");
    }
  }
  EXPECT_FALSE(fs::exists(dir / "new.avi"));
  std::ifstream older(dir / "older.avi");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older");
}

// Other flag values read the code text, and later frames never ask.
TEST_F(CompressionDialog, OtherFlagsAndLaterFramesShowNoDialog) {
  watch.cancel = true;  // a dialog shown by mistake is cancelled, so the call ends
  const fs::path file = dir / "quiet.avi";
  ASSERT_EQ(frame(file, 0, "MJPG", 2), 1) << idl_recorder::text();
  ASSERT_EQ(frame(file, 1, "", 1), 1) << idl_recorder::text();
  ASSERT_EQ(frame(file, 2, "", 1), 1) << idl_recorder::text();
  ASSERT_EQ(close(file), 1);
  EXPECT_EQ(watch.shown, 0);
  EXPECT_EQ(probe(file), expected_probe("mjpeg", 3));
  EXPECT_TRUE(idl_recorder::messages().empty());
}

}  // namespace
