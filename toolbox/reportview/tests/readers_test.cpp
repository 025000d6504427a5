/*
 * Checks the readers that fill a ReportModel from the findings, trans_rules and segment value
 * files, and with them the certainty classes, the study number test and the command line parser. A
 * reader test makes a Study, writes a file into its temporary folder, calls one reader and looks
 * at the model or at the captured output. Findings and segment values meet in defect_count: the
 * findings reader sets it, while the segment tests that expect blocks set it by hand. Names,
 * values and messages are compared exactly, as are the lengths at which long fields are cut.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "command_line.h"
#include "findings_model.h"
#include "fixtures.h"
#include "rule_keys.h"
#include "trans_rules_header.h"

using reportview::ClassifyCertainty;
using reportview::ReportModel;

namespace {

// A model bound to its own temporary folder and to study 1234. Clear() runs after both are set,
// and the readers still find them, so it has to leave folder and study alone.
struct Study {
  fixtures::TempDir dir;
  ReportModel model;
  Study() {
    model.folder = dir.path();
    model.study = "1234";
    model.Clear();
  }
  int read_findings(const fixtures::FindingsFile &f) {
    dir.write("1234.cfv", fixtures::findings_text(f));
    return model.ReadFindingsFile();
  }
};

// Both findings give slot 4, as 0.9 and 0.85, so a test can tell which of the two rows the model
// kept.
fixtures::FindingsFile one_defect() {
  fixtures::FindingsFile f;
  f.defects.push_back({{"lad_defect_apical", fixtures::values({{4, 0.9f}})},
                       {"lad_defect_anterolateral", fixtures::values({{4, 0.85f}, {36, 0.1f}, {35, 0.8f}})}});
  return f;
}

TEST(FindingsReader, ReadsHeaderDefectsAndLastFindingValues) {
  // Both line endings must give the same model.
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CR LF" : "LF");
    Study s;
    fixtures::FindingsFile f = one_defect();
    f.crlf = crlf;
    ASSERT_EQ(s.read_findings(f), 0);
    EXPECT_EQ(s.model.patient.name, "DOE^JANE");
    EXPECT_EQ(s.model.patient.id, "12345");
    EXPECT_EQ(s.model.patient.sex, "Female");
    EXPECT_EQ(s.model.patient.age, "61");
    ASSERT_EQ(s.model.defect_count, 1);
    ASSERT_EQ(s.model.defects.size(), 1u);
    ASSERT_EQ(s.model.defects[0].findings.size(), 2u);
    EXPECT_EQ(s.model.defects[0].findings[0].name, "lad_defect_apical");
    EXPECT_FLOAT_EQ(s.model.defect_values[0][4], 0.85f);  // the last finding's row
    EXPECT_FLOAT_EQ(s.model.defect_values[0][35], 0.8f);
    EXPECT_TRUE(s.model.HasFinding(0, "lad_defect_apical"));
    EXPECT_FALSE(s.model.HasFinding(0, "LAD_defect_apical"));
    // The file has one defect, so index 1 is past the end and must answer false.
    EXPECT_FALSE(s.model.HasFinding(1, "lad_defect_apical"));
  }
}

TEST(FindingsReader, MaleSentenceAndZeroDefects) {
  Study s;
  fixtures::FindingsFile f;
  // Sex and age both come out of this one sentence: "He" gives Male and the number gives the age.
  f.sex_sentence = "He is 7 years old.";
  ASSERT_EQ(s.read_findings(f), 0);
  EXPECT_EQ(s.model.patient.sex, "Male");
  EXPECT_EQ(s.model.patient.age, "7");
  EXPECT_EQ(s.model.defect_count, 0);
  EXPECT_TRUE(s.model.defects.empty());
}

TEST(FindingsReader, LongFieldsAreCutToTheirLimits) {
  Study s;
  fixtures::FindingsFile f = one_defect();
  f.name = std::string(200, 'N');
  f.id = std::string(100, '7') + ".";
  f.sex_sentence = "She is " + std::string(80, '9') + " years old.";
  // Only the first key is too long. That the second finding still reads correctly shows that the
  // cut-off tail was consumed and not taken for the next item.
  f.defects[0][0].key = std::string(300, 'k');
  ASSERT_EQ(s.read_findings(f), 0);
  EXPECT_EQ(s.model.patient.name, std::string(48, 'N'));
  EXPECT_EQ(s.model.patient.id, std::string(27, '7'));
  EXPECT_EQ(s.model.patient.age, std::string(31, '9'));
  EXPECT_EQ(s.model.defects[0].findings[0].name, std::string(51, 'k'));
  EXPECT_EQ(s.model.defects[0].findings[1].name, "lad_defect_anterolateral");
}

TEST(FindingsReader, ReversibilityIsCutBackToTheDefectCertainty) {
  Study s;
  fixtures::FindingsFile f;
  // region 0: defect 0.1, reversibility 0.5 -> 0.1; region 1: defect 0.2
  // (its single value lies above 0.2) keeps 0.5; region 2: 0.1 / 0.19 kept.
  f.defects.push_back({{"x", fixtures::values({{54, 0.1f}, {63, 0.5f}, {55, 0.2f}, {64, 0.5f}, {56, 0.1f},
                                               {65, 0.19f}})}});
  ASSERT_EQ(s.read_findings(f), 0);
  const auto &row = s.model.defect_values[0];
  // Each reversibility value sits 9 slots after its defect value: 54 and 63, 55 and 64, 56 and 65.
  // The 0.2f of region 1 is stored as about 0.200000003, which is why it counts as above 0.2.
  EXPECT_FLOAT_EQ(row[63], 0.1f);
  EXPECT_FLOAT_EQ(row[64], 0.5f);
  EXPECT_FLOAT_EQ(row[65], 0.19f);
  // row is a reference into the model, so the checks below see the clamped values. Slot 63 was
  // first cut to 0.1 and therefore now falls under the clamp as well.
  s.model.ClampCertainties();
  EXPECT_FLOAT_EQ(row[54], -0.99f);
  EXPECT_FLOAT_EQ(row[63], -0.99f);
  EXPECT_FLOAT_EQ(row[55], 0.2f);
}

TEST(FindingsReader, FormatErrorsAreReportedNotOverrun) {
  struct Case {
    const char *what;
    std::string text;
  };
  const std::string good = fixtures::findings_text(one_defect());
  auto replaced = [&](const std::string &from, const std::string &to) {
    std::string t = good;
    // Only the first occurrence is replaced, and it has to exist: replace throws when given the
    // position of a failed search.
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Each case spoils one place of a good file. The huge count does not fit an int, and the cut
  // inside the values leaves "0.9", a valid number after which the file simply stops.
  const std::vector<Case> cases = {
      {"six defects", replaced("contains 1 defect", "contains 6 defect")},
      {"negative count", replaced("contains 1 defect", "contains -1 defect")},
      {"huge count", replaced("contains 1 defect", "contains 99999999999 defect")},
      {"wrong number before", replaced("DEFECT:1 \n", "DEFECT:2 \n")},
      {"wrong number after END", replaced("END\n DEFECT:1", "END\n DEFECT:3")},
      {"missing END", good.substr(0, good.find("END"))},
      {"file ends inside values", good.substr(0, good.find("0.900") + 3)},
      {"value that is not a number", replaced("0.900", "zero")},
      {"unknown sex letter", replaced("She is", "It is")},
      {"file ends in the header", good.substr(0, 40)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh model for each case, so nothing read earlier can hide an error.
    Study s;
    s.dir.write("1234.cfv", c.text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.model.ReadFindingsFile(), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Something is wrong with the format of 1234.cfv"),
              std::string::npos);
    // These hold after a failure too, since code that loops up to defect_count would otherwise run
    // past the stored defects.
    EXPECT_LE(s.model.defect_count, reportview::kMaxDefects);
    EXPECT_LE(s.model.defect_count, static_cast<int>(s.model.defects.size()));
  }
}

TEST(FindingsReader, MissingFileIsReported) {
  Study s;
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.model.ReadFindingsFile(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't open 1234.cfv\n");
}

TEST(TransRules, ShippedRulesCoverEveryKeyThePagesShow) {
  Study s;
  s.dir.write("trans_rules", fixtures::shipped_rules());
  ASSERT_EQ(s.model.ReadTransRules(), 0);
  std::set<std::string> keys;
  for (const auto &rule : s.model.rules) {
    EXPECT_FALSE(rule.lines.empty()) << rule.key;
    for (const std::string &line : rule.lines) EXPECT_LE(line.size(), reportview::kRuleLineLimit) << rule.key;
    // insert reports false for a key already in the set, which catches a rule given twice.
    EXPECT_TRUE(keys.insert(rule.key).second) << "twice: " << rule.key;
  }
  // The other direction: each key in the list of rule keys must have a rule in the shipped file.
  for (const std::string &key : reportview::keys::all_rule_keys())
    EXPECT_NE(s.model.FindRule(key), nullptr) << key;
  const auto *normal = s.model.FindRule("UI_NORMAL");
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(normal->lines.front().rfind("No blackout area", 0), 0u);
  // The lookup respects case, and an unknown key gives a null pointer.
  EXPECT_EQ(s.model.FindRule("ui_normal"), nullptr);
  EXPECT_EQ(s.model.FindRule("no_such_key"), nullptr);
}

TEST(TransRules, CrLfLinesAndLongLines) {
  Study s;
  std::string text;
  for (const char *line : reportview::kTransRulesHeader) text += line;
  text += "\nfirst_key\n   indented first line\n" + std::string(120, 'x') + "\n\nsecond_key\nonly line\n\nEND\n";
  std::string crlf;
  // Every newline becomes CR LF, so the whole file, header included, has the other line ending.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  text = crlf;
  s.dir.write("trans_rules", text);
  ASSERT_EQ(s.model.ReadTransRules(), 0);
  ASSERT_EQ(s.model.rules.size(), 2u);
  const auto *first = s.model.FindRule("first_key");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->lines.size(), 2u);
  EXPECT_EQ(first->lines[0], "indented first line");
  // 120 characters are cut to 79, and the rest does not turn up as a further line: the rule still
  // has two.
  EXPECT_EQ(first->lines[1], std::string(79, 'x'));
  EXPECT_EQ(s.model.FindRule("second_key")->lines, std::vector<std::string>{"only line"});
}

// These messages are expected on standard output, whereas the findings reader's go to standard
// error.
TEST(TransRules, ErrorsGoToStandardOutput) {
  {
    Study s;
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.model.ReadTransRules(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't open trans_rules\n");
  }
  {
    Study s;
    // The last rule is closed neither by a blank line nor by END.
    s.dir.write("trans_rules", "a\nb\nc\nd\nkey\ntext without end\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.model.ReadTransRules(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Something is wrong with the format of trans_rules\n");
  }
}

// The value names its own place: slot 37 of the block with offset 1 holds 1.37. With 64 slots the
// fraction stays below 1, so a value in the wrong slot or block is noticed.
fixtures::SegmentValues distinct_values(float offset) {
  fixtures::SegmentValues v{};
  for (int slot = 0; slot < 64; ++slot) v[slot] = offset + slot / 100.0f;
  return v;
}

TEST(SegmentValues, LinesLandInTheirSlots) {
  Study s;
  // Set by hand because no findings file is read here.
  s.model.defect_count = 2;
  s.dir.write("1234.dat", fixtures::segment_value_text({distinct_values(0), distinct_values(1)}));
  ASSERT_EQ(s.model.ReadSegmentValues(), 0);
  for (int d = 0; d < 2; ++d)
    for (int slot = 0; slot < 64; ++slot)
      EXPECT_NEAR(s.model.segment_values[d][slot], d + slot / 100.0f, 1e-6) << d << " " << slot;
}

// A file in the writer's format that this reader's tests did not make.
TEST(SegmentValues, ReadsTheWritersOwnFile) {
  Study s;
  s.model.defect_count = 2;
  s.dir.write("1234.dat", fixtures::read_file(SEGMENT_WRITER_FILE));
  ASSERT_EQ(s.model.ReadSegmentValues(), 0);
  struct Case {
    int defect, slot;
    float value;
  };
  // slot = 4 x sector (al la li il is si sa as) + level (basal to apical)
  const Case cases[] = {{0, 3, 0.0995f},       // ald
                        {0, 26, 0.897f},       // sap
                        {0, 4, -0.205f},       // lab
                        {0, 32 + 3, 0.99771f}, // ald, second block
                        {0, 32 + 13, 0.084f},  // ilm, second block
                        {0, 0, -1.0f},         // alb
                        {1, 3, 0.752f},        // ald
                        {1, 31, -0.1035f}};    // asd
  for (const Case &c : cases) EXPECT_FLOAT_EQ(s.model.segment_values[c.defect][c.slot], c.value) << c.slot;
}

TEST(SegmentValues, ZeroDefectsReadsOnlyTheHeader) {
  Study s;
  s.dir.write("1234.dat", "name\r\n 1\r\nmale  \r\n0\r\n");
  EXPECT_EQ(s.model.ReadSegmentValues(), 0);
}

TEST(SegmentValues, ShortFileAndMissingFile) {
  Study s;
  s.model.defect_count = 1;
  std::string text = fixtures::segment_value_text({distinct_values(0)});
  // Half of the text ends in the middle of the data.
  s.dir.write("1234.dat", text.substr(0, text.size() / 2));
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.model.ReadSegmentValues(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Something is wrong with the format of 1234.dat\n");
  // The folder stays the same; changing the study alone makes the reader look for 999.dat.
  s.model.study = "999";
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.model.ReadSegmentValues(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't open 999.dat\n");
}

TEST(Certainty, ClassesAndClamp) {
  struct Case {
    float value;
    int cls;
  };
  // The values lie on both sides of the limits: 0.199 is still class 0 and 0.2 is class 1, 0.399
  // and 0.4 part classes 1 and 2, 0.799 and 0.8 part 2 and 3. Both -0.2 and 100 still belong to a
  // class; beyond them the answer is -1.
  const Case cases[] = {{-0.2f, 0}, {0.0f, 0},  {0.199f, 0}, {0.2f, 1},   {0.399f, 1}, {0.4f, 2},
                        {0.799f, 2}, {0.8f, 3}, {0.85f, 3},  {100.0f, 3}, {100.5f, -1}, {-0.99f, -1},
                        {-0.201f, -1}};
  for (const Case &c : cases) EXPECT_EQ(ClassifyCertainty(c.value), c.cls) << c.value;
  // NaN compares false with everything, so it has to end up at -1 and not in a class.
  EXPECT_EQ(ClassifyCertainty(std::numeric_limits<float>::quiet_NaN()), -1);

  ReportModel m;
  m.Clear();
  m.defect_count = 1;
  // The clamp's limit lies between 0.198 and 0.199: the first becomes -0.99, which has class -1,
  // and the second stays.
  m.defect_values[0][0] = 0.198f;
  m.defect_values[0][1] = 0.199f;
  m.defect_values[0][2] = 0.2f;
  m.defect_values[1][0] = 0.0f;  // beyond the defect count: untouched
  m.ClampCertainties();
  EXPECT_FLOAT_EQ(m.defect_values[0][0], -0.99f);
  EXPECT_FLOAT_EQ(m.defect_values[0][1], 0.199f);
  EXPECT_FLOAT_EQ(m.defect_values[0][2], 0.2f);
  EXPECT_FLOAT_EQ(m.defect_values[1][0], 0.0f);
}

TEST(StudyNumber, OnlyPlainFileNameStems) {
  for (const char *ok : {"1234", "A-12_b.3", "x"}) EXPECT_TRUE(reportview::IsPlainStudyNumber(ok)) << ok;
  // Refused are the empty string, path separators, blanks, brackets, a semicolon and a leading
  // dot. The last entry has only digits and fails by its length of 32.
  for (const char *bad : {"", "../1234", "/etc/passwd", "a b", "[exec ls]", ".hidden", "a\\b", "a;b",
                          "12345678901234567890123456789012"})
    EXPECT_FALSE(reportview::IsPlainStudyNumber(bad)) << bad;
}

TEST(CommandLineParse, StudyTitleAndCaller) {
  struct Case {
    std::vector<const char *> argv;
    std::string study, title;
    unsigned long caller;
  };
  // The cases keep a raw pointer into this string, so it must outlive them.
  static const std::string long_title(40, 't');
  // The study is the argument after the last "--", while title and caller are taken by position,
  // as arguments 3 and 4. So "-- 1 -- 2" gives study 2, title "--" and caller 2. A caller that is
  // not a plain decimal number gives 0, and the title is cut to 22 characters.
  const std::vector<Case> cases = {
      {{"Merivox"}, "", "", 0},
      {{"Merivox", "--", "1234"}, "1234", "", 0},
      {{"Merivox", "--", "1234", "Stress", "4660"}, "1234", "Stress", 4660},
      {{"Merivox", "--", "1234", "Stress", "0x10"}, "1234", "Stress", 0},
      {{"Merivox", "--", "1234", "Stress", "-5"}, "1234", "Stress", 0},
      {{"Merivox", "--", "1", "--", "2"}, "2", "--", 2},
      {{"Merivox", "--"}, "", "", 0},
      {{"Merivox", "x", "--", "77", "9"}, "77", "77", 9},
      {{"Merivox", "--", "1", long_title.c_str(), "1"}, "1", std::string(22, 't'), 1},
  };
  for (const Case &c : cases) {
    const auto cl = reportview::ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(cl.study, c.study);
    EXPECT_EQ(cl.title, c.title);
    EXPECT_EQ(cl.caller, c.caller);
  }
}

}  // namespace
