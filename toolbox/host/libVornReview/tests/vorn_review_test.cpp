/*
 * Runs VornZip and VornUnZip on real files in a scratch folder and checks the result codes, the
 * recorded IDL messages and the files left on disk. The command-line zip and unzip, and Python's
 * zipfile, serve as an independent second opinion: they inspect archives made here or build ones
 * that VornZip would not. Results follow one scheme: 1 is success, 0 a set-up failure, and other
 * values come from the zip or unzip code. The recorder keeps its messages across calls, so tests
 * clear it before checking the text of a later step.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "call_external.h"
#include "idl_recorder.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps every byte as stored. A file that can't be opened reads as an empty string, so
// a comparison with empty content does not prove that the file exists.
std::string read(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the file is complete on return.
// Existing content is replaced.
void write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

struct Run {
  int code;
  std::string out;
};
// args[0] is both the program looked up in the path and the first argument. Output lands in out,
// so a failed check can print it.
Run tool(const std::vector<std::string> &args, const std::string &cwd = "") {
  Run r{-1, ""};
  proc::Options o;
  o.capture = &r.out;
  o.cwd = cwd;
  o.timeout_ms = 30000;
  r.code = proc::run(proc::find_in_path(args[0]), args, o).exit_code;
  return r;
}

// Repeatable bytes without a short period: the i / 13 term keeps the pattern from repeating every
// 256 bytes. With seed 1, byte 0 is 7, byte 1 is 138 and byte 13 is 1711 & 0xff = 175.
std::string binary(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 13) & 0xff);
  return s;
}

class VornReview : public testing::Test {
 protected:
  callext::Module module{VORNREVIEW_PATH};
  callext::Routine zip = module.routine("VornZip");
  callext::Routine unzip = module.routine("VornUnZip");
  // The process id keeps test processes that run at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("vornreview-" + std::to_string(getpid()));
  // The missing folder comes first, so a library that loads was found by moving on to the next
  // entry.
  std::string folders = "/nonexistent;" + std::string(ZIP_FOLDER);

  void SetUp() override {
    // Removes what an aborted run with the same process id may have left.
    fs::remove_all(dir);
    fs::create_directories(dir / "in" / "sub");
    fs::create_directories(dir / "out");
    idl_recorder::clear();
  }
  void TearDown() override { fs::remove_all(dir); }

  // count is passed apart from names so that a test can make them disagree. A single name with
  // count 1 goes as a plain IDL string, other cases as a string array, which is how VornZip
  // expects them.
  int32_t zip_files(const fs::path &archive, const std::vector<std::string> &names, int16_t count,
                    const std::string &list = "") {
    callext::Args a;
    a.string(list.empty() ? folders : list).string(archive.string());
    if (count == 1 && names.size() == 1)
      a.string(names[0]);
    else
      a.strings(names);
    a.value(count);
    return a.call(zip);
  }
  int32_t unzip_to(const fs::path &archive, const fs::path &target, const std::string &list = "") {
    callext::Args a;
    a.string(list.empty() ? folders : list).string(archive.string()).string(target.string());
    return a.call(unzip);
  }
};

TEST_F(VornReview, ZipPassesUnzipTestAndUnzipRestoresEveryByte) {
  // Covers binary data, a file in a subfolder, a name that could be mistaken for an option, and an
  // empty file with a space in its name.
  const std::vector<std::pair<fs::path, std::string>> files = {
      {dir / "in" / "a.dat", binary(5000, 1)}, {dir / "in" / "sub" / "b.txt", "polar map\n"},
      {dir / "in" / "-dash.bin", binary(300, 2)}, {dir / "in" / "sp ace.txt", ""}};
  std::vector<std::string> names;
  for (const auto &[p, content] : files) {
    write(p, content);
    names.push_back(p.string());
  }
  const fs::path archive = dir / "review.zip";
  ASSERT_EQ(zip_files(archive, names, static_cast<int16_t>(names.size())), 1) << idl_recorder::text();
  auto test = tool({"unzip", "-t", archive.string()});
  EXPECT_EQ(test.code, 0) << test.out;
  EXPECT_NE(test.out.find("No errors detected"), std::string::npos);
  // Stored without folders.
  EXPECT_EQ(tool({"unzip", "-Z1", archive.string()}).out, "a.dat\nb.txt\n-dash.bin\nsp ace.txt\n");

  write(dir / "out" / "a.dat", "stale");  // replaced without asking
  ASSERT_EQ(unzip_to(archive, dir / "out"), 1) << idl_recorder::text();
  // Folders are dropped when zipping, so b.txt comes back directly under out and not under sub.
  for (const auto &[p, content] : files) EXPECT_EQ(read(dir / "out" / p.filename()), content) << p;
  EXPECT_TRUE(idl_recorder::messages().empty());
}

TEST_F(VornReview, SingleNameAddsToAnExistingArchive) {
  write(dir / "in" / "one.txt", "1");
  write(dir / "in" / "two.txt", "2");
  const fs::path archive = dir / "grow.zip";
  // The first call creates the archive; the second must add to it, not replace it.
  ASSERT_EQ(zip_files(archive, {(dir / "in" / "one.txt").string()}, 1), 1);
  ASSERT_EQ(zip_files(archive, {(dir / "in" / "two.txt").string()}, 1), 1);
  EXPECT_EQ(tool({"unzip", "-Z1", archive.string()}).out, "one.txt\ntwo.txt\n");
  // Nothing of the runs (zip's temporary archive, our scratch) stays beside
  // it, and the archive has the mode zip gives one it makes in place.
  std::vector<std::string> names;
  // Directory order is unspecified, hence the sort before comparing.
  for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"grow.zip", "in", "out"}));
  // The mask can be read only by setting it, so it is set and put back at once. With a mask of 022
  // the expected mode is 0644.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(archive).permissions()), 0666 & ~mask);
}

TEST_F(VornReview, FoldersInTheArchiveAreRecreatedBelowTheTarget) {
  write(dir / "in" / "sub" / "deep.txt", "deep");
  // Made with the zip program because VornZip stores no folders; running it inside "in" makes the
  // member names start with sub/.
  ASSERT_EQ(tool({"zip", "-qr", (dir / "tree.zip").string(), "sub"}, (dir / "in").string()).code, 0);
  ASSERT_EQ(unzip_to(dir / "tree.zip", dir / "out"), 1);
  EXPECT_EQ(read(dir / "out" / "sub" / "deep.txt"), "deep");
}

// Members named "../x" or "/x" are refused, and nothing at all is written.
TEST_F(VornReview, CraftedArchiveWritesNothingOutsideTheTarget) {
  const fs::path crafted = dir / "crafted.zip";
  // zipfile stores the names as given. The harmless member comes first, so an extraction that
  // stopped only at the bad names would leave fine.txt behind.
  ASSERT_EQ(tool({"python3", "-c",
                  "import zipfile,sys\n"
                  "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                  "z.writestr('fine.txt','ok')\n"
                  "z.writestr('../escaped.txt','bad')\n"
                  "z.writestr('/tmp/corvane-absolute-" + std::to_string(getpid()) + ".txt','bad')\n"
                  "z.close()\n",
                  crafted.string()})
                .code,
            0);
  const int32_t result = unzip_to(crafted, dir / "out");
  // Neither success nor a set-up failure: unzip itself has to refuse the archive, with the code 3
  // shown in the message.
  EXPECT_NE(result, 1);
  EXPECT_NE(result, 0);
  EXPECT_EQ(idl_recorder::text(), "UnZip Archive error: 3\n");
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  EXPECT_FALSE(fs::exists("/tmp/corvane-absolute-" + std::to_string(getpid()) + ".txt"));
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST_F(VornReview, UnzipWarningIsNotSuccess) {
  write(dir / "in" / "w.txt", "warn");
  ASSERT_EQ(zip_files(dir / "w.zip", {(dir / "in" / "w.txt").string()}, 1), 1);
  // Extra bytes before the archive: unzip extracts but warns (code 1).
  write(dir / "prefixed.zip", "JUNK!" + read(dir / "w.zip"));
  idl_recorder::clear();
  // The result turns code 1 into -1, while the message still reports the 1.
  EXPECT_EQ(unzip_to(dir / "prefixed.zip", dir / "out"), -1);
  EXPECT_EQ(idl_recorder::text(), "UnZip Archive error: 1\n");
}

TEST_F(VornReview, SetUpFailuresAndZipErrors) {
  write(dir / "in" / "x.txt", "x");
  const std::string x = (dir / "in" / "x.txt").string();
  const fs::path archive = dir / "e.zip";
  // Each case gives a call, its result and the one message it must leave. In the wrong-version
  // case a good folder follows the bad one, so a version mismatch ends the search instead of
  // moving on. An empty name in the list is reported like a wrong count. Codes 12 and 9 come back
  // unchanged from zip and unzip.
  struct Case {
    std::function<int32_t()> call;
    int32_t result;
    std::string message;
  } cases[] = {
      {[&] { return zip_files(archive, {x}, 1, "/nonexistent"); }, 0,
       "Cannot find libZIP32.so. The Dll must be in the application directory, the path, the Windows directory or "
       "the Windows System directory."},
      {[&] { return unzip_to(archive, dir / "out", "/nonexistent;"); }, 0,
       "Cannot find libUNZIP32.so. The Dll must be in the application directory, the path, the Windows directory "
       "or the Windows System directory."},
      {[&] { return zip_files(archive, {x}, 1, std::string(WRONG_VERSION_FOLDER) + ";" + ZIP_FOLDER); }, 0,
       "libZIP32.so has the wrong version number. Insure that you have the correct dll's installed, and that an "
       "older dll is not in your path or Windows System directory."},
      {[&] { return zip_files(archive, {x}, 0); }, 0, "The file count does not match the list of file names."},
      {[&] { return zip_files(archive, {x, ""}, 2); }, 0, "The file count does not match the list of file names."},
      {[&] { return zip_files(archive, {(dir / "in" / "missing").string()}, 1); }, 12,
       "Zip Archive error: Nothing to do!"},
      {[&] { return unzip_to(dir / "none.zip", dir / "out"); }, 9, "UnZip Archive error: 9"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    // Without this, the text compared below would include the messages of the earlier cases.
    idl_recorder::clear();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(idl_recorder::text(), c.message + "\n");
  }
  // One argument short of the four VornZip needs; two is likewise one short for VornUnZip.
  callext::Args three;
  three.string(folders).string("a").string("b");
  idl_recorder::clear();
  EXPECT_EQ(three.call(zip), 0);
  callext::Args two;
  two.string(folders).string("a");
  EXPECT_EQ(two.call(unzip), 0);
  EXPECT_EQ(idl_recorder::text(), "Not enough arguments sent to VornZip.\nNot enough arguments sent to VornUnZip.\n");
  // None of the failing calls may create an archive, not even the one that got as far as running
  // zip.
  EXPECT_FALSE(fs::exists(archive));
}

// A host that ignores SIGCHLD (inherited through exec from its launcher):
// zip's and unzip's real exit codes still decide, success and failure alike.
TEST_F(VornReview, ExitCodesHoldWhenTheHostIgnoresChildSignals) {
  // While SIGCHLD is ignored, the system discards the status of ended children and waiting for
  // them fails with ECHILD, so an exit code read in the plain way would be lost.
  struct sigaction ignore {}, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  // Puts the old handling back even when an ASSERT leaves the test early; otherwise later tests in
  // this process would run with the signal ignored.
  struct Restore {
    struct sigaction &old;
    ~Restore() { sigaction(SIGCHLD, &old, nullptr); }
  } restore{old};

  write(dir / "in" / "k.txt", "kept");
  const fs::path archive = dir / "k.zip";
  ASSERT_EQ(zip_files(archive, {(dir / "in" / "k.txt").string()}, 1), 1) << idl_recorder::text();
  ASSERT_EQ(unzip_to(archive, dir / "out"), 1) << idl_recorder::text();
  EXPECT_EQ(read(dir / "out" / "k.txt"), "kept");
  EXPECT_TRUE(idl_recorder::messages().empty()) << idl_recorder::text();

  idl_recorder::clear();
  // Three kinds of failure: zip's code, unzip's code, and the unzip warning that becomes -1.
  EXPECT_EQ(zip_files(archive, {(dir / "in" / "missing").string()}, 1), 12);
  EXPECT_EQ(unzip_to(dir / "none.zip", dir / "out"), 9);
  write(dir / "prefixed.zip", "JUNK!" + read(archive));
  EXPECT_EQ(unzip_to(dir / "prefixed.zip", dir / "out"), -1);
  EXPECT_EQ(idl_recorder::text(), "Zip Archive error: Nothing to do!\nUnZip Archive error: 9\nUnZip Archive error: 1\n");
}

}  // namespace
