#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "call_external.h"
#include "idl_recorder.h"

namespace fs = std::filesystem;

namespace {

class VornNmlText : public testing::Test {
 protected:
  callext::Module tessoly{TESSOLY_PATH};
  callext::Routine routine = tessoly.routine("vorn_nml_text");
  fs::path dir = fs::temp_directory_path() / ("nmltext-" + std::to_string(getpid()));
  std::vector<uint8_t> out = std::vector<uint8_t>(4096, 0xee);
  int32_t length = -1;

  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("QTX_SETTINGS_DIR", dir.c_str(), 1);
    idl_recorder::clear();
  }
  void TearDown() override { fs::remove_all(dir); }

  int32_t call(const std::string &password, const std::string &source, const std::string &destination,
               int16_t mode, int drop = 0) {
    callext::Args a;
    a.string(password).string(source).string(destination).value(mode).array(out).ref(length);
    return routine(a.argc() - drop, a.argv());
  }
};

TEST_F(VornNmlText, EncryptsThenDecryptsIntoTheArray) {
  std::string text;
  for (int i = 0; i < 256; ++i) text += static_cast<char>(i);  // a multiple of 128
  std::ofstream(dir / "normal.txt", std::ios::binary) << text;
  const std::string plain = (dir / "normal.txt").string(), enc = (dir / "normal.enc").string();
  ASSERT_EQ(call("secret", plain, enc, 1), 1);
  EXPECT_EQ(fs::file_size(enc), 264u);
  ASSERT_EQ(call("secret", enc, "unused", 0), 1);
  ASSERT_EQ(length, 256);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 256), text);
  EXPECT_EQ(out[256], 0xee);
  EXPECT_TRUE(idl_recorder::messages().empty());
}

TEST_F(VornNmlText, FailuresReturnZeroWithOneLine) {
  std::ofstream(dir / "normal.txt") << "limits";
  const std::string plain = (dir / "normal.txt").string(), enc = (dir / "normal.enc").string();
  ASSERT_EQ(call("secret", plain, enc, 1), 1);
  struct Case {
    std::string password, source, destination;
    int16_t mode;
    int drop;
    std::string message;
  } cases[] = {
      {"", plain, enc, 1, 0, "Normal file Argument 1 is missing.\n"},
      {"secret", "", enc, 1, 0, "Input filename is missing.\n"},
      {"secret", enc, "", 0, 0, "Output filename is missing.\n"},
      {"secret", enc, "x", 0, 1, "Not enough arguments sent to vorn_nml_text.\n"},
      {"wrong", enc, "x", 0, 0, "Unable to decrypt " + enc + " (wrong password or damaged file).\n"},
      {"secret", (dir / "none").string(), "x", 0, 0,
       "Unable to decrypt " + (dir / "none").string() + " (wrong password or damaged file).\n"},
      {"secret", (dir / "none").string(), enc, 1, 0,
       "Unable to encrypt " + (dir / "none").string() + " into " + enc + ".\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    idl_recorder::clear();
    EXPECT_EQ(call(c.password, c.source, c.destination, c.mode, c.drop), 0);
    EXPECT_EQ(idl_recorder::text(), c.message);
  }
  EXPECT_EQ(fs::file_size(enc), 8u);  // the failed encryption left it alone
}

}  // namespace
