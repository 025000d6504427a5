#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "launcher.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

// Taken before any test changes TMPDIR.
const fs::path kTemp = fs::temp_directory_path();

struct Record {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// A toolbox tree in a temporary folder: <root>/bin/Corvane and the stand-in
// runtime at <root>/bin/bin.x86/idlrt.
class Launcher : public testing::Test {
 protected:
  fs::path base, root;
  std::string out;

  void SetUp() override {
    // The process id keeps test processes that run at the same time apart; a tree left under a
    // reused id is removed first.
    base = kTemp / ("corvane-" + std::to_string(getpid()));
    fs::remove_all(base);
    // Blanks, quotes and a dollar sign: a shell would trip over them.
    root = base / "Tool $HOME 'x'";
    fs::create_directories(root / "bin" / "bin.x86");
    fs::create_directories(base / "temp dir");
    fs::copy_file(CORVANE_PROGRAM, root / "bin" / "Corvane");
    fs::copy_file(IDLRT_STANDIN, root / "bin" / "bin.x86" / "idlrt");
    // The launcher inherits this process's environment, so values from outside or from an earlier
    // test would spoil the checks that a variable is absent.
    for (const char *v : {"VORNARGS", "VORNREVMODE", "VORNPATH", "CORVANEPATH", "VORNVERFILE", "TMPDIR"})
      unsetenv(v);
    setenv("TEMP", (base / "temp dir").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(base); }

  int launch(const std::vector<std::string> &args) {
    std::vector<std::string> argv{"Corvane"};
    argv.insert(argv.end(), args.begin(), args.end());
    out.clear();
    proc::Options o;
    o.capture = &out;
    o.timeout_ms = 20000;
    auto r = proc::run((root / "bin" / "Corvane").string(), argv, o);
    return r.exit_code;
  }
  Record record() {
    Record r;
    std::ifstream in(root / "record.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with("arg ")) r.args.push_back(line.substr(4));
      if (line.starts_with("env ")) {
        // The first '=' ends the name, and the 4 characters of the prefix are taken off its
        // length: in "env VORNREVMODE=0" eq is 15 and the name has 11 characters. Further '='
        // signs stay in the value.
        auto eq = line.find('=');
        r.env[line.substr(4, eq - 4)] = line.substr(eq + 1);
      }
    }
    return r;
  }
  // Ends in '/' as the result of root_folder does, so expected paths are built by plain appending.
  std::string r() const { return root.string() + "/"; }
};

TEST_F(Launcher, WithoutArgumentsPrintsTheBannerAndStartsNothing) {
  EXPECT_EQ(launch({}), 255);  // -1
  EXPECT_EQ(out, "\nCorvane.exe Version: Pellarin (Wait) 5.6, 20090303\n");
  EXPECT_FALSE(fs::exists(root / "record.txt"));
}

TEST_F(Launcher, NormalModeSetsTheVariablesAndReturnsTheRuntimesCode) {
  // The temporary stream closes at the end of the statement, so the number is on disk before the
  // launcher starts.
  std::ofstream(root / "exit_code") << 7;
  EXPECT_EQ(launch({"study1", "-x"}), 7);
  EXPECT_EQ(out, "");
  Record rec = record();
  EXPECT_EQ(rec.args, (std::vector<std::string>{"idlrt", "-em=" + r() + "lib/corvane_app.sav"}));
  EXPECT_EQ(rec.env["VORNARGS"], "PELLARIN=study1 -x ");
  EXPECT_EQ(rec.env["VORNREVMODE"], "0");
  EXPECT_EQ(rec.env["VORNPATH"], r());
  EXPECT_EQ(rec.env["CORVANEPATH"], r() + "lib/corvane_app.sav");
  EXPECT_EQ(rec.env.count("VORNVERFILE"), 0u);
  EXPECT_EQ(rec.env["TEMP"], (base / "temp dir").string());  // the rest is inherited
}

TEST_F(Launcher, ArgumentsPassVerbatimEachFollowedByOneBlank) {
  struct Case {
    std::vector<std::string> args;
    std::string vornargs;
  } cases[] = {
      {{"a", "b c"}, "PELLARIN=a b c "},
      {{"-VER"}, "PELLARIN=-VER "},  // case-sensitive: not version mode
      {{"$(touch pwned)", "`id`", "'q'", ";"}, "PELLARIN=$(touch pwned) `id` 'q' ; "},
      {{""}, "PELLARIN= "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.vornargs);
    EXPECT_EQ(launch(c.args), 0);
    EXPECT_EQ(record().env["VORNARGS"], c.vornargs);
  }
  // Had a shell expanded the first argument of the third case, touch would have left this file
  // behind.
  EXPECT_FALSE(fs::exists(root / "bin" / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(Launcher, ExitCodesOfTheRuntimePassThrough) {
  for (int code : {0, 3, 200}) {
    std::ofstream(root / "exit_code") << code;
    EXPECT_EQ(launch({"x"}), code);
  }
  fs::remove(root / "bin" / "bin.x86" / "idlrt");
  EXPECT_EQ(launch({"x"}), 255);  // cannot be started: -1
  EXPECT_EQ(out, "");
}

TEST_F(Launcher, VersionModePrintsSeventyBytesAndDeletesTheFile) {
  // The letters repeat every 26, so byte 70 is 'R' and a read one byte too long would show an 'S'.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += static_cast<char>('A' + i % 26);
  std::ofstream(root / "version.txt") << hundred;
  std::ofstream(root / "exit_code") << 5;
  EXPECT_EQ(launch({"-ver", "foo"}), 5);
  EXPECT_EQ(out, "Corvane(TM) " + hundred.substr(0, 70));
  Record rec = record();
  EXPECT_EQ(rec.env["VORNVERFILE"], (base / "temp dir" / "VornVer.txt").string());
  // Version mode returns before the normal variables are set, and the two recorded arguments are
  // the runtime's name and -em, so "foo" is not handed on.
  for (const char *v : {"VORNARGS", "VORNREVMODE", "VORNPATH", "CORVANEPATH"}) EXPECT_EQ(rec.env.count(v), 0u) << v;
  EXPECT_EQ(rec.args.size(), 2u);
  EXPECT_FALSE(fs::exists(base / "temp dir" / "VornVer.txt"));
}

TEST_F(Launcher, StaleVersionFileIsNotReported) {
  std::ofstream(base / "temp dir" / "VornVer.txt") << "old 1.0";
  EXPECT_EQ(launch({"x", "-ver"}), 254);  // -2: the runtime wrote nothing
  EXPECT_EQ(out, "Corvane(TM) unable to determine version\n");
  EXPECT_FALSE(fs::exists(base / "temp dir" / "VornVer.txt"));
}

TEST_F(Launcher, VersionFileFolderFallsBackToTmpdir) {
  unsetenv("TEMP");
  setenv("TMPDIR", (base / "temp dir").c_str(), 1);
  std::ofstream(root / "version.txt") << "6.1";
  EXPECT_EQ(launch({"-ver"}), 0);
  EXPECT_EQ(out, "Corvane(TM) 6.1");
  EXPECT_EQ(record().env["VORNVERFILE"], (base / "temp dir" / "VornVer.txt").string());
  unsetenv("TMPDIR");
  // Called in this process, where TEMP and TMPDIR are now both unset.
  EXPECT_EQ(corvane::temp_folder(), "/tmp");
}

// Only the path text matters here, so none of these folders has to exist.
TEST(LauncherRoot, TheLaunchersFolderIsDroppedWhateverItsName) {
  EXPECT_EQ(corvane::root_folder("/opt/Tool/bin/Corvane"), "/opt/Tool/");
  EXPECT_EQ(corvane::root_folder("/opt/Tool/x86/Corvane"), "/opt/Tool/");
  EXPECT_EQ(corvane::root_folder("/opt/Tool/binaries/Corvane"), "/opt/Tool/");
  EXPECT_EQ(corvane::root_folder("/bin/Corvane"), "/");
  EXPECT_EQ(corvane::root_folder("/Corvane"), std::nullopt);
  EXPECT_EQ(corvane::root_folder("Corvane"), std::nullopt);
  EXPECT_EQ(corvane::root_folder(""), std::nullopt);
}

}  // namespace
