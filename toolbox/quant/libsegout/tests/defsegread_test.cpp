/*
 * Calls defsegread through the built module, as an external caller would, and checks its return
 * code and the bytes it writes. SegmentCall holds a complete set of arguments that succeeds as it
 * stands; each test changes a few fields, runs it and reads the file back. FeatureRecord and
 * NormalRecord place values at the word positions the routine reads. The Defsegread fixture gives
 * each test its own folder, so a leftover work file shows up in the folder listing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "call_external.h"

namespace {

namespace fs = std::filesystem;

struct Item {
  int16_t level, sector, value;
};

// A feature record as the defect-feature routine writes it: region count in
// word 0, per defect d the own item list in row 8d - 4 and the marker list in
// row 8d - 2, items 21 and on in the row after.
struct FeatureRecord {
  // Forty rows of 64 words: the marker list of defect 5 starts in row 38 and may run on into row
  // 39.
  std::vector<int16_t> words = std::vector<int16_t>(64 * 40, 0);
  void regions(int16_t n) { words[0] = n; }
  // Defects count from 1 here, so defect 1 has its own list in row 4 and its marker list in row 6.
  // Level, sector and value are stored unchecked, which lets tests plant bad items.
  void list(int defect, bool marker, const std::vector<Item> &items) {
    const int row = 8 * defect - 6 + (marker ? 4 : 2);
    words[row * 64] = static_cast<int16_t>(items.size());
    for (size_t n = 0; n < items.size(); ++n) {
      const int i = static_cast<int>(n % 20) + 1;
      int16_t *w = &words[(row + (n >= 20)) * 64];
      w[3 * i + 1] = items[n].level, w[3 * i + 2] = items[n].sector, w[3 * i + 3] = items[n].value;
    }
  }
};

struct NormalRecord {
  std::vector<int16_t> words = std::vector<int16_t>(7680, 0);
  NormalRecord(int16_t type = 1) { words[45] = type; }
  // Limits are given in hundredths, so 800 stands for a limit of 8. Words not listed keep their
  // zero.
  void profile(int kind, std::initializer_list<int16_t> q) {
    int i = 0;
    for (auto v : q) words[107 + 64 * kind + i++] = v;
  }
};

struct SegmentCall {
  std::string path;
  FeatureRecord feature;
  int16_t line2 = 7;
  std::string sex = "M", name = "SMITH^JOHN", id = "12345";
  int16_t conversion = 1;
  float offset = 0.1f;
  NormalRecord normal;
  int absent = -1;  // argument passed without an address

  // The order of the arguments must match the argv positions defsegread reads, from the path at 0
  // to the normal record at 8. drop_last lowers only the count passed; the pointers stay in place.
  int32_t run(callext::Routine routine, int drop_last = 0) {
    callext::Args a;
    a.string(path).array(feature.words).ref(line2).string(sex).string(name).string(id).ref(conversion).ref(offset);
    a.array(normal.words);
    if (absent >= 0) a.argv()[absent] = nullptr;
    return routine(a.argc() - drop_last, a.argv());
  }
};

// Binary mode keeps the CR LF pairs for the comparison. A file that cannot be opened reads as an
// empty string.
std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Leaves out the CR LF of each line and fails the test if the text does not end in one.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
    lines.push_back(text.substr(from, end - from));
  EXPECT_EQ(from, text.size()) << "text after the last CR LF";
  return lines;
}

class Defsegread : public testing::Test {
 protected:
  // Declared before the routine, because members are initialised in this order and the lookup
  // needs the loaded module.
  callext::Module segout{SEGOUT_PATH};
  callext::Routine defsegread = segout.routine("defsegread");
  fs::path dir;

  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a modifiable string.
    std::string tmpl = (fs::temp_directory_path() / "defsegread-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  SegmentCall call(const std::string &file = "4711.dat") {
    SegmentCall c;
    c.path = (dir / file).string();
    return c;
  }
  std::string fixture(const char *name) { return read_file(fs::path(SEGOUT_FIXTURES) / name); }
  // Only the file asked for is in the folder: no partial or temporary file.
  void expect_folder_holds(std::vector<std::string> names) {
    std::vector<std::string> found;
    for (auto &e : fs::directory_iterator(dir)) found.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(found, names);
  }
};

TEST_F(Defsegread, StudyWithoutDefectsGivesTheAllAbsentFile) {
  SegmentCall c = call();
  c.line2 = 3;
  c.feature.regions(0);
  ASSERT_EQ(c.run(defsegread), 0);
  EXPECT_EQ(read_file(c.path), fixture("absent.dat"));
  expect_folder_holds({"4711.dat"});
}

TEST_F(Defsegread, ConversionTypeOneMatchesTheHandMadeFile) {
  SegmentCall c = call();
  c.feature.regions(2);
  // -1500 is capped at 800, which gives 0.00145 * 800 - 0.163 - 0.1 = 0.897.
  c.feature.list(1, false, {{0, 0, -250}, {1, 2, -1500}, {3, 7, -40}});
  c.feature.list(1, true, {{0, 0, 600}, {2, 5, 100}});
  std::vector<Item> many;
  // Twenty-one items fill segments 0 to 20 and with the one added below make 22, so the last two
  // are read from the second row of the list.
  for (int16_t n = 0; n < 21; ++n) many.push_back({static_cast<int16_t>(n / 8), static_cast<int16_t>(n % 8), static_cast<int16_t>(-(100 + 10 * n))});
  many.push_back({0, 0, -700});  // a later item for segment 0 overwrites the first
  c.feature.list(2, false, many);
  ASSERT_EQ(c.run(defsegread), 0);
  const std::string text = read_file(c.path);
  EXPECT_EQ(text, fixture("type1.dat"));
  // -250 with offset 0.1: 0.00145 * 250 - 0.163 - 0.1.
  EXPECT_EQ(lines_of(text)[5], "ald  0.099500");
}

TEST_F(Defsegread, LimitProfilesFromTheRecordMatchTheHandMadeFile) {
  SegmentCall c = call();
  c.normal = NormalRecord(10);
  c.normal.profile(0, {150, 200, 250, 300, 350, 400, 600});
  c.normal.profile(3, {100, 120, 140, 160, 180, 200, 220});
  // Any type other than 1 and 3 makes both the own and the marker formula use the limits.
  c.conversion = 2;
  c.offset = 0.25f;
  c.sex = "f";
  c.line2 = -5;
  // Cut to 50 characters, 30 A and 20 B; with the identifier cut to 25 the line is 75 long and
  // gets no padding.
  c.name = std::string(30, 'A') + std::string(30, 'B');
  c.id = "123456789012345678901234567890";
  c.feature.regions(1);
  c.feature.list(1, false, {{0, 0, -300}, {1, 3, -450}, {2, 7, -20}, {3, 4, -900}});
  c.feature.list(1, true, {{0, 1, 150}, {3, 6, 320}});
  ASSERT_EQ(c.run(defsegread), 0);
  EXPECT_EQ(read_file(c.path), fixture("profile.dat"));
}

// Record type 0: the built-in limits by sex, and the marker formula of
// conversion type 3.
TEST_F(Defsegread, BuiltInLimitsBySex) {
  // Only a first letter M or m counts as male, so the empty string takes the female limits.
  for (const char *sex : {"Male", "female", ""}) {
    SegmentCall c = call();
    c.normal = NormalRecord(0);
    c.conversion = 3;
    c.offset = 0;
    c.sex = sex;
    c.feature.regions(1);
    c.feature.list(1, false, {{0, 3, -300}});
    c.feature.list(1, true, {{0, 3, 200}});
    ASSERT_EQ(c.run(defsegread), 0) << sex;
    const auto lines = lines_of(read_file(c.path));
    ASSERT_EQ(lines.size(), 4u + 2 * 33) << sex;
    const bool male = sex[0] == 'M';
    EXPECT_EQ(lines[2], male ? "male  " : "female");
    // Limit 2.25 (male) or 2.0: (0.0079 * 300 - 0.99 L + 1.6) / (8 - L).
    EXPECT_EQ(lines[5 + 3], male ? "sid  0.303043" : "sid  0.331667") << sex;
    // 0.00198 * 200 + 0.002 = 0.398 for both sexes, as this formula has no limit in it.
    EXPECT_EQ(lines[5 + 33 + 3], "sid  0.398000") << sex;
  }
}

TEST_F(Defsegread, SevenRegionsWriteFiveDefects) {
  SegmentCall c = call();
  c.feature.regions(7);
  // The level runs 1, 2, 3, 0, 1 over the five defects, and the marker lists stay empty.
  for (int d = 1; d <= 5; ++d) c.feature.list(d, false, {{static_cast<int16_t>(d % 4), 1, -400}});
  ASSERT_EQ(c.run(defsegread), 0);
  const auto lines = lines_of(read_file(c.path));
  ASSERT_EQ(lines.size(), 4u + 5 * 66);
  EXPECT_EQ(lines[3], "5");
  // A defect takes 66 lines, a count and 32 segments for each of its two lists, and the marker
  // count comes 33 lines after the own count.
  for (int d = 0; d < 5; ++d) {
    EXPECT_EQ(lines[4 + 66 * d], " 1");
    EXPECT_EQ(lines[4 + 66 * d + 33], " 0");
  }
}

// Line 1: the name padded to 74 characters before the identifier.
TEST_F(Defsegread, NameLineIsPaddedToSeventyFourColumns) {
  SegmentCall c = call();
  c.name = "DOE^JANE";
  c.id = "A-001";
  ASSERT_EQ(c.run(defsegread), 0);
  EXPECT_EQ(lines_of(read_file(c.path))[0], "DOE^JANE" + std::string(61, ' ') + "A-001");
}

TEST_F(Defsegread, CapsAndLowValues) {
  SegmentCall c = call();
  c.offset = 0;
  c.feature.regions(1);
  c.feature.list(1, false, {{0, 0, -1500}, {0, 1, 800}});
  c.feature.list(1, true, {{0, 0, 600}, {0, 1, 499}});
  ASSERT_EQ(c.run(defsegread), 0);
  const auto lines = lines_of(read_file(c.path));
  // Own values go by size, so -1500 and 800 both count as 800: 0.00145 * 800 - 0.163 = 0.997.
  EXPECT_EQ(lines[5], "ald  0.997000");
  EXPECT_EQ(lines[6], "asd  0.997000");
  EXPECT_EQ(lines[38], "ald  0.997710");
  EXPECT_EQ(lines[39], "asd  0.997710");
}

// Every refusal leaves the file that was there before, and nothing else.
TEST_F(Defsegread, RefusalsLeaveNoFile) {
  struct Case {
    const char *what;
    int32_t result;
    void (*change)(SegmentCall &);
  } cases[] = {
      {"own value below 20", -1, [](SegmentCall &c) { c.feature.list(1, false, {{0, 0, -300}, {1, 1, -15}}); }},
      {"marker value below 20", -1, [](SegmentCall &c) { c.feature.list(1, true, {{0, 0, 15}}); }},
      {"negative marker value", -1, [](SegmentCall &c) { c.feature.list(1, true, {{0, 0, -300}}); }},
      {"offset not a number", -1, [](SegmentCall &c) { c.offset = NAN; }},
      {"no feature record", -1, [](SegmentCall &c) { c.absent = 1; }},
      {"no normal record", -1, [](SegmentCall &c) { c.absent = 8; }},
      {"type 0 without conversion 3", -2, [](SegmentCall &c) { c.normal = NormalRecord(0); }},
      {"record type 5", -3, [](SegmentCall &c) { c.normal = NormalRecord(5); }},
      {"record type -1", -3, [](SegmentCall &c) { c.normal = NormalRecord(-1); }},
      {"region count -1", -4, [](SegmentCall &c) { c.feature.regions(-1); }},
      {"own item count 33", -4, [](SegmentCall &c) { c.feature.words[4 * 64] = 33; }},
      {"marker item count -2", -4, [](SegmentCall &c) { c.feature.words[6 * 64] = -2; }},
      {"level 4", -4, [](SegmentCall &c) { c.feature.list(1, false, {{4, 0, -300}}); }},
      {"sector 8", -4, [](SegmentCall &c) { c.feature.list(1, true, {{0, 8, 300}}); }},
      {"sector -1", -4, [](SegmentCall &c) { c.feature.list(1, false, {{0, -1, -300}}); }},
      {"bad item in defect 2", -4,
       [](SegmentCall &c) {
         // The first defect is valid here, so the refusal comes after part of the record has been
         // converted.
         c.feature.regions(2);
         c.feature.list(2, false, {{0, 0, -300}, {9, 0, -300}});
       }},
      {"limit 8 divides by zero", -5,
       [](SegmentCall &c) {
         // Type 1 ignores the limits, so the zero divisor 8 - 8 needs another conversion type.
         c.conversion = 2;
         c.normal.profile(0, {800, 800, 800, 800, 800, 800, 800});
         c.feature.list(1, false, {{2, 2, -300}});
       }},
  };
  for (const auto &k : cases) {
    SegmentCall c = call();
    {
      std::ofstream(c.path, std::ios::binary) << "previous";
    }
    c.feature.regions(1);
    // Applied after the region count is set, so that a case can replace the count as well.
    k.change(c);
    EXPECT_EQ(c.run(defsegread), k.result) << k.what;
    EXPECT_EQ(read_file(c.path), "previous") << k.what;
    expect_folder_holds({"4711.dat"});
  }
}

TEST_F(Defsegread, ArgumentsAndPaths) {
  // Eight arguments: nothing read, nothing written.
  SegmentCall c = call();
  // The ninth pointer is still in argv; the count of 8 alone must cause the refusal.
  EXPECT_EQ(c.run(defsegread, 1), -1);
  expect_folder_holds({});

  // No path, a missing folder, a folder in the way.
  c.path = "";
  EXPECT_EQ(c.run(defsegread), -1);
  c.path = (dir / "missing" / "1.dat").string();
  EXPECT_EQ(c.run(defsegread), -1);
  // A folder cannot be replaced by the file, and the listing below shows that the failed attempt
  // leaves no work file.
  fs::create_directory(dir / "taken.dat");
  c.path = (dir / "taken.dat").string();
  EXPECT_EQ(c.run(defsegread), -1);
  expect_folder_holds({"taken.dat"});

  // Backslashes separate folders as well.
  fs::create_directory(dir / "sub");
  // The file must turn up inside sub, not as one file with a backslash in its name.
  c.path = (dir / "sub").string() + "\\12.dat";
  ASSERT_EQ(c.run(defsegread), 0);
  EXPECT_TRUE(fs::exists(dir / "sub" / "12.dat"));
}

}  // namespace
