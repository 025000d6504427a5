// The page builder in a plain Tcl interpreter whose .tx is a recording
// stand-in for the text widget.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <tuple>

#include "findings_model.h"
#include "fixtures.h"
#include "rule_keys.h"
#include "viewer.h"

namespace {

using fixtures::Finding;
using fixtures::FindingsFile;
using fixtures::values;

// Records what the page builder sends to the widget: the text, the tags of
// each inserted piece, the tag bindings and the widget state.
constexpr const char *kRecordingWidget = R"tcl(
set ::page ""
set ::tagged {}
set ::binds {}
set ::state disabled
proc .tx {cmd args} {
  switch -- $cmd {
    insert {
      append ::page [lindex $args 1]
      if {[llength $args] > 2} { lappend ::tagged [list [lindex $args 1] [lindex $args 2]] }
    }
    delete { set ::page ""; set ::tagged {}; set ::binds {} }
    tag { lappend ::binds [lrange $args 1 end] }
    configure { set ::state [lindex $args 1] }
  }
}
)tcl";

// Gives each test its own folder, Tcl interpreter and viewer. A test calls start() to write the
// study files and load them, then moves between pages with click() or show() and compares text()
// and choice_texts() with what is expected. The page content lives in the interpreter's global
// variables, filled by the recording .tx command, so these helpers see only what the viewer sent
// to the widget.
class Pages : public testing::Test {
 protected:
  fixtures::TempDir dir;
  Tcl_Interp *interp = Tcl_CreateInterp();
  std::unique_ptr<reportview::Viewer> viewer;

  // The .tx command is defined before the viewer exists, so whatever the viewer sends finds a
  // receiver. The rules file is written last but ahead of any start, and a test may overwrite it
  // with its own rules before calling start().
  void SetUp() override {
    ASSERT_EQ(Tcl_Eval(interp, kRecordingWidget), TCL_OK);
    viewer = std::make_unique<reportview::Viewer>(interp);
    viewer->RegisterCommands();
    viewer->model().folder = dir.path();
    dir.write("trans_rules", fixtures::shipped_rules());
  }
  // The viewer was handed the raw interpreter pointer, so it is destroyed while the interpreter
  // still exists.
  void TearDown() override {
    viewer.reset();
    Tcl_DeleteInterp(interp);
  }

  // Writes both files of study 1234 and loads them, returning the Tcl status; result() then holds
  // any error message. It can be called again in one test, since the files are simply replaced.
  int start(const FindingsFile &f, std::vector<fixtures::SegmentValues> segments = {}) {
    dir.write("1234.cfv", fixtures::findings_text(f));
    // The segment file needs one entry per defect. Missing entries become zeros and surplus ones
    // are dropped, so tests that don't care about segments pass none.
    segments.resize(f.defects.size(), fixtures::SegmentValues{});
    dir.write("1234.dat", fixtures::segment_value_text(segments));
    return Tcl_Eval(interp, "start 1234");
  }
  // An unset variable gives a null pointer, which must not reach std::string, so it reads as
  // empty.
  std::string var(const char *name) {
    const char *v = Tcl_GetVar(interp, name, TCL_GLOBAL_ONLY);
    return v ? v : "";
  }
  std::string text() { return var("page"); }
  // Holds the outcome of the latest command only. choice_texts() and click() run Tcl of their own
  // and replace it.
  std::string result() { return Tcl_GetStringResult(interp); }

  // Choice texts of the current page in order.
  std::vector<std::string> choice_texts() {
    // An entry of ::tagged is a pair of text and tag, made only for inserts that carry a tag, so
    // plain text is left out. The list belongs to the interpreter result, which stays put because
    // the loop evaluates nothing.
    std::vector<std::string> out;
    Tcl_Eval(interp, "set r {}; foreach t $::tagged { lappend r [lindex $t 0] }; set r");
    Tcl_Obj *list = Tcl_GetObjResult(interp);
    int n = 0;
    Tcl_ListObjLength(interp, list, &n);
    for (int i = 0; i < n; ++i) {
      Tcl_Obj *item;
      Tcl_ListObjIndex(interp, list, i, &item);
      out.push_back(Tcl_GetString(item));
    }
    return out;
  }

  // Clicks the first choice with this text: runs the script bound to the
  // release of button 1 on its tag, as the widget would.
  void click(const std::string &choice) {
    const auto texts = choice_texts();
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] != choice) continue;
      // Relies on the n-th tagged piece having the tag "choice" plus n, counted from 1. The
      // widget's tag call is stored without its subcommand, so element 0 is the tag, 1 the event
      // and 2 the script. If a tag has several records, the last one is used. uplevel #0 runs the
      // script at global level, as Tk does for bindings.
      const std::string script = "foreach b $::binds { if {[lindex $b 0] eq \"choice" + std::to_string(i + 1) +
                                 "\"} { set s [lindex $b 2] } }; uplevel #0 $s";
      // A failed ASSERT leaves click() but not the calling test, which goes on with the page
      // unchanged or half built.
      ASSERT_EQ(Tcl_Eval(interp, script.c_str()), TCL_OK) << result();
      return;
    }
    FAIL() << "no choice " << choice << " on page:\n" << text();
  }
  // Opens a page directly, without a choice leading to it. The texts expected after show()
  // therefore end without the <BACK> line that pages reached by click() have.
  void show(int page, int index, int argument) { viewer->pages().ShowPage(page, index, argument); }
};

using fixtures::lad_defect;

// header() uses nothing but literals, so this global doesn't depend on the order in which other
// files' globals are set up.
const std::string kLadImpression =
    fixtures::header() +
    "FINDINGS:\n\nIMPRESSION:\nThe tomographic scan is abnormal.\n"
    "There is disease in the LAD, with moderate evidence of ischemia.\n"
    "\n<BACK>";

TEST_F(Pages, OneDefectGivesFindingsAndImpression) {
  ASSERT_EQ(start(lad_defect()), TCL_OK) << result();
  EXPECT_EQ(result(), "");
  EXPECT_EQ(text(), fixtures::lad_findings_page());
  EXPECT_EQ(var("state"), "disabled");
  // The order matters as well as the words: choices are numbered by position, and click() picks
  // the first one with a given text.
  EXPECT_EQ(choice_texts(), (std::vector<std::string>{"This area", "is", "anterolateral", "probably", "apical",
                                                       "moderate", "reversibility", "IMPRESSION"}));
  click("IMPRESSION");
  EXPECT_EQ(text(), kLadImpression);
  EXPECT_EQ(choice_texts(), (std::vector<std::string>{"FINDINGS", "is", "is", "LAD", "moderate", "ischemia", "BACK"}));
  click("FINDINGS");  // acts as BACK
  EXPECT_EQ(text(), fixtures::lad_findings_page());
  click("IMPRESSION");
  click("BACK");
  EXPECT_EQ(text(), fixtures::lad_findings_page());
  // Both ways back must remove an entry. Had FINDINGS opened page 1 as a new page, the text would
  // look the same but the stack would be longer than one.
  EXPECT_EQ(viewer->pages().navigation().size(), 1u);
}

TEST_F(Pages, NoDefectsReadNormal) {
  ASSERT_EQ(start(FindingsFile{}), TCL_OK) << result();
  EXPECT_EQ(text(), fixtures::header() +
                        "FINDINGS:\nNo contiguous statistically significant count deficit could be found in the "
                        "myocardial perfusion distribution.\n\nIMPRESSION:\n");
  click("IMPRESSION");
  // The wording of the rule is taken from the loaded model, so an edit to the shipped rules
  // doesn't break this test.
  const std::string rule = viewer->model().FindRule("UI_NORMAL")->lines[0];
  // rfind with position 0 can match only at the start, so this is a "starts with" check that
  // leaves the rest of the rule open.
  EXPECT_EQ(text().rfind(fixtures::header() + "FINDINGS:\n\nIMPRESSION:\nThe tomographic scan is normal.\n" + rule, 0), 0u)
      << text();
  // The last nine characters are a full stop, two line ends and the six characters of <BACK>.
  EXPECT_EQ(text().substr(text().size() - 9), ".\n\n<BACK>");
}

TEST_F(Pages, StartFailuresAndUsage) {
  EXPECT_EQ(Tcl_Eval(interp, "start"), TCL_ERROR);
  EXPECT_EQ(result(), "Usage: start <study #>");

  // The two files report on different streams: a missing .cfv goes to stderr, a missing .dat
  // further down to stdout. Capturing the wrong one would yield an empty string.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Tcl_Eval(interp, "start 777"), TCL_ERROR);
  EXPECT_EQ(result(), "File Read Error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Couldn't open 777.cfv\n");
  EXPECT_EQ(text(), "");

  // A failed reload leaves no earlier report on screen.
  ASSERT_EQ(start(lad_defect()), TCL_OK);
  std::filesystem::remove(dir.file("1234.dat"));
  testing::internal::CaptureStdout();
  // Calls the command itself, because the start() helper would write 1234.dat again and the load
  // would succeed.
  EXPECT_EQ(Tcl_Eval(interp, "start 1234"), TCL_ERROR);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't open 1234.dat\n");
  EXPECT_EQ(text(), "");
}

// Puts brackets, braces, a dollar sign and a backslash into the name, the id, a rule line and the
// study number. If one of these texts were evaluated as Tcl, touch would create the marker file,
// so its absence is checked after each stage.
TEST_F(Pages, CraftedInputIsNeverRunAsTcl) {
  const std::string marker = dir.file("ran");
  const std::string attack = "[exec touch " + marker + "]";
  FindingsFile f = lad_defect();
  f.name = attack + " } { $env(HOME) \\";
  // The closing full stop is part of the id's format and doesn't show up in the header, as with
  // the default "12345." that is shown as 12345.
  f.id = "{" + attack + ".";
  f.defects[0].back().key = "lad_defect_anterolateral";
  std::string rules = fixtures::shipped_rules();
  // The offset 10 is the length of the key line with its line end, so the text goes in as the
  // first line of that rule and the shipped lines move down by one.
  rules.replace(rules.find("UI_NORMAL\n") + 10, 0, "} " + attack + " {unbalanced\n");
  dir.write("trans_rules", rules);
  ASSERT_EQ(start(f), TCL_OK) << result();
  // Name and id arrive cut to their limits, but as plain text.
  EXPECT_EQ(text().rfind("Name: " + f.name.substr(0, 48) + "  ID: " + ("{" + attack).substr(0, 27) + "   Sex", 0), 0u)
      << text();
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A file without defects is loaded because its impression page prints UI_NORMAL, the rule
  // changed above.
  ASSERT_EQ(start(FindingsFile{}), TCL_OK);
  click("IMPRESSION");
  // The rule line arrives cut to its limit (how much is cut depends on the
  // temporary folder's path in the marker), as plain text.
  const std::string line = ("} " + attack + " {unbalanced").substr(0, reportview::kRuleLineLimit);
  // " No blackout" begins the shipped line that follows. Finding it right behind the cut text
  // shows that the lines are joined with one space and that the unbalanced brace swallowed
  // nothing.
  EXPECT_NE(text().find(line + " No blackout"), std::string::npos) << text();
  EXPECT_FALSE(std::filesystem::exists(marker));

  for (std::string study : {attack, std::string("../1234"), std::string("a b")}) {
    // The words are passed as ready-made objects, because Tcl_Eval would itself substitute the
    // brackets and split "a b" in two before the command saw them. The objects start without a
    // reference, so the test holds one on each during the call.
    Tcl_Obj *objv[2] = {Tcl_NewStringObj("start", -1), Tcl_NewStringObj(study.c_str(), -1)};
    for (Tcl_Obj *o : objv) Tcl_IncrRefCount(o);
    EXPECT_EQ(Tcl_EvalObjv(interp, 2, objv, 0), TCL_ERROR);
    for (Tcl_Obj *o : objv) Tcl_DecrRefCount(o);
    EXPECT_EQ(result(), "Invalid study number");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(Pages, UnknownChoicesDoNothing) {
  ASSERT_EQ(start(lad_defect()), TCL_OK);
  // Covers zero, a number past the last choice, a negative one, text, a number with trailing text,
  // no argument, and a number too large for 32 bits. "1x" matters because a lenient parse would
  // follow choice 1. The command reports success in all cases and leaves the page as it was.
  for (const char *cmd : {"UITEXT 0", "UITEXT 99", "UITEXT -1", "UITEXT abc", "UITEXT 1x", "UITEXT",
                          "UITEXT 99999999999999"}) {
    EXPECT_EQ(Tcl_Eval(interp, cmd), TCL_OK) << cmd;
    EXPECT_EQ(text(), fixtures::lad_findings_page()) << cmd;
  }
}

TEST_F(Pages, MissingRuleKeyIsNamed) {
  std::string rules = fixtures::shipped_rules();
  // Renames the key so that the lookup fails. Loading still succeeds, and the message appears in
  // the page at the place where the rule text would stand.
  rules.replace(rules.find("UI_NORMAL"), 9, "UI_ABNORMAL");
  dir.write("trans_rules", rules);
  ASSERT_EQ(start(FindingsFile{}), TCL_OK);
  click("IMPRESSION");
  EXPECT_NE(text().find("normal.\nUI_NORMAL: Rule search Error. Not present in file: transrules.\n"),
            std::string::npos)
      << text();
}

// Region certainties 54..62 in the model's order la, al, li, il, apex, is, si, sa, as.
FindingsFile regions(std::initializer_list<std::pair<int, float>> set) {
  FindingsFile f;
  // A single finding carries the values, so they decide the sentence under test.
  f.defects.push_back({{"x", values(set)}});
  return f;
}

TEST_F(Pages, WallsAreGroupedAcrossJoins) {
  // One set of region certainties with the sentence expected for it. The certainty picks the verb:
  // 0.9 gives "is", 0.5 "probably is" and 0.3 "possibly is". The positions pick the wall names: 54
  // and 55 (la, al) form the anterolateral wall, while 54 with 56 (la, li) meet across a join and
  // form the lateral wall.
  struct Case {
    FindingsFile file;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      // la li il is of class 2: the lateral and inferior joining walls.
      {regions({{54, 0.5f}, {56, 0.5f}, {57, 0.5f}, {59, 0.5f}}),
       "This area, which probably is diseased, is mainly located in the lateral and inferior walls."},
      {regions({{54, 0.9f}, {55, 0.9f}}), "This area, which is diseased, is mainly located in the anterolateral wall."},
      {regions({{55, 0.9f}}),
       "This area, which is diseased, is mainly located in the anterior side of the anterolateral wall."},
      // anterolateral wall plus one half-wall: walls first, then "the" half-wall.
      {regions({{54, 0.3f}, {55, 0.3f}, {57, 0.3f}}),
       "This area, which possibly is diseased, is mainly located in the anterolateral wall and the inferior side "
       "of the inferolateral wall."},
      // class 0 only: undetermined.
      {regions({{58, 0.0f}, {62, 0.1f}}), ""},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(start(c.file), TCL_OK);
    // With an empty sentence only the load itself is checked.
    if (c.sentence.empty()) continue;
    // The line ends on both sides make sure the sentence fills a whole line, with nothing added
    // before or after.
    EXPECT_NE(text().find("\n" + c.sentence + "\n"), std::string::npos) << text();
  }
}

TEST_F(Pages, EquivocalAreaIsUndetermined) {
  // After the clamp only values just above 0.199 stay in class 0, as 0.199
  // itself does in single precision.
  ASSERT_EQ(start(regions({{58, 0.199f}})), TCL_OK);
  EXPECT_NE(text().find(" It remains undetermined whether or not this area is diseased."), std::string::npos)
      << text();
}

TEST_F(Pages, AreaPageListsArtefactsAndShapes) {
  FindingsFile f = lad_defect();
  // These go into the last finding, the one that already holds the region values. They must be set
  // before start(), which writes the file.
  f.defects[0].back().values[38] = 0.5f;  // diaphragmatic attenuation, probably
  f.defects[0].back().values[47] = 0.9f;  // wrap-around-LAD shape
  f.defects[0].back().values[46] = 0.9f;  // the standard shape has no name and is left out
  ASSERT_EQ(start(f), TCL_OK);
  click("This area");
  // The detail page differs from page 1: it says "located" without "mainly", names the wall of the
  // reversibility, and adds artefacts and then shapes.
  EXPECT_EQ(text(), fixtures::header() +
                        "This area, which is diseased, is located in the anterolateral wall. It probably is "
                        "extended to the apical wall. There is moderate evidence of reversibility in the "
                        "anterolateral wall. There probably is evidence of diaphragmatic attenuation. There is "
                        "evidence of a wrap-around-LAD area shape.\n\n\n<BACK>");
}

TEST_F(Pages, TerritoryPages) {
  FindingsFile f;
  // The values are all zero, so the sentences below come from the finding keys alone. The first
  // area has a defect location and both exclusions, the second only the fixed lesion, which makes
  // "one of two".
  f.defects.push_back({{"lad_defect_apical", values({})}, {"lad_virtue_strong_negative", values({})},
                       {"lad_defect_not_lcx", values({})}, {"lad_defect_not_rca", values({})}});
  f.defects.push_back({{"lad_lesion_fixed", values({})}});
  ASSERT_EQ(start(f), TCL_OK);
  show(500, 0, 0);
  EXPECT_EQ(text(), fixtures::header() +
                        "Evidence of LAD disease is shown in one of two blackout areas.\n"
                        "The first area shows strong evidence of LAD disease in the apical wall. There is evidence "
                        "that this area is not LCX nor RCA disease.\n"
                        "The second area shows no evidence of LAD disease.\n");
  // Here the last argument sets the strength of evidence: 0 gives "strong evidence" and 1 gives
  // "some evidence", for the same area.
  show(500, 0, 1);
  EXPECT_NE(text().find("The first area shows some evidence of LAD disease in the apical wall."), std::string::npos);

  // Infarction: the strong-negative rule only when every area has it, the
  // fixed-lesion rule as soon as one does.
  show(504, 0, 0);
  const auto &model = viewer->model();
  EXPECT_EQ(text().find(model.FindRule("lad_virtue_strong_negative")->lines[0]), std::string::npos);
  EXPECT_NE(text().find(model.FindRule("lad_lesion_fixed")->lines[0]), std::string::npos);

  // Artefact over all areas that no area has.
  show(375, 0, 0);
  // Completes the counting phrases: "one of two" above, "no blackout area" here, and "all blackout
  // areas" in the next test.
  EXPECT_NE(text().find("Evidence of diaphragmatic attenuation is shown in no blackout area.\n"), std::string::npos);
  EXPECT_NE(text().find("The second area shows no evidence of diaphragmatic attenuation.\n"), std::string::npos);
}

TEST_F(Pages, UndecidedTerritory) {
  FindingsFile f;
  // The key ending in _2 adds the apical wall to the anterolateral one, so the two areas get
  // different sentences though both count as LAD-or-LCX disease.
  f.defects.push_back({{"lad_or_lcx_defect_indeterminate_2", values({})}});
  f.defects.push_back({{"lad_or_lcx_defect_indeterminate", values({})}});
  ASSERT_EQ(start(f), TCL_OK);
  show(530, 0, 0);
  const std::string t = text();
  EXPECT_NE(t.find("Evidence of LAD-or-LCX disease is shown in all blackout areas.\n"
                   "The first area shows evidence of LAD-or-LCX disease in the anterolateral and apical walls.\n"
                   "The second area shows evidence of LAD-or-LCX disease in the anterolateral wall.\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find(viewer->model().FindRule("lad_or_lcx_defect_indeterminate")->lines[0]), std::string::npos);
}

TEST_F(Pages, WallAndSegmentPages) {
  FindingsFile f;
  // Third letter of the key is the level: b is basal, p mid-apical and m mid-basal. The first two
  // letters are the sector, here si twice and sa once.
  f.defects.push_back({{"sib_defect_location", values({})}, {"sip_defect_location", values({})},
                       {"sam_defect_location", values({})}});
  fixtures::SegmentValues seg{};
  // The slot is 4 * sector + level: as is sector 7 and apical is level 3, so 4 * 7 + 3 = 31.
  seg[31] = 0.42f;  // as, apical
  seg[23] = 0.37f;  // si, apical
  seg[27] = 0.55f;  // sa, apical
  ASSERT_EQ(start(f, {seg}), TCL_OK);

  // On the wall and segment pages the last argument is the certainty class: 0 equivocal, 1
  // possibly, 2 probably, 3 is.
  show(600, 0, 0);
  EXPECT_EQ(choice_texts(), std::vector<std::string>{"apical"});
  // Segment pages are numbered 700 plus the slot, so 703 is sector al (0) at the apical level (3).
  EXPECT_EQ(viewer->pages().choices()[0].target, 703);
  EXPECT_NE(text().find("If there is no reduction of counts in the basal, mid-basal or mid-apical regions of the "
                        "anterior side of the anterolateral myocardial wall, but there is a reduction of counts in "
                        "the apical region of the anterior side of the anterolateral myocardial wall, then it is "
                        "equivocal whether or not there is a perfusion defect in the anterior side of the "
                        "anterolateral myocardial wall.\n"),
            std::string::npos)
      << text();

  // Septal wall: sectors si and sa; si has basal and mid-apical findings.
  show(652, 0, 2);
  EXPECT_NE(text().find("If there is a reduction of counts in the basal, mid-basal or mid-apical regions of the "
                        "septal sides of the inferoseptal and anteroseptal myocardial walls, then there is evidence "
                        "of a perfusion defect in the septal myocardial wall.\n\n"
                        "There probably is a reduction in the basal and mid-apical regions of the septal side of the "
                        "inferoseptal myocardial wall, and in the mid-basal region of the septal side of the "
                        "anteroseptal myocardial wall.\n"),
            std::string::npos)
      << text();
  EXPECT_EQ(choice_texts(), (std::vector<std::string>{"probably", "basal", "mid-apical", "mid-basal"}));
  // 720 is 700 + 4 * 5 + 0, si basal. In the same way 722 is si mid-apical and 725, or 700 + 4 * 6
  // + 1, is sa mid-basal.
  EXPECT_EQ(viewer->pages().choices()[1].target, 720);
  EXPECT_EQ(viewer->pages().choices()[2].target, 722);
  EXPECT_EQ(viewer->pages().choices()[3].target, 725);

  // Page 731 is slot 31, so it must show the 0.42 written above. The word "possibly" comes from
  // argument 1 and not from the value, which lies in the "probably" range.
  show(731, 0, 1);
  EXPECT_EQ(text(), fixtures::header() +
                        "There possibly is a count reduction found in the apical region of the anterior side of the "
                        "anteroseptal myocardial wall. The certainty value that this count reduction represents a "
                        "perfusion defect is : 0.42\n");

  // The values are listed in the order of the sectors in the sentence: is was never set and reads
  // 0.00, si is the 0.37 of slot 23.
  show(756, 0, 3);  // apical segments of the inferoseptal wall: sectors is and si
  EXPECT_NE(text().find("are respectively : 0.00 and 0.37\n"), std::string::npos) << text();
  show(757, 0, 3);  // anteroseptal wall: sectors sa and as
  EXPECT_NE(text().find("There is a count reduction found in the apical regions of the septal and anterior sides "
                        "of the anteroseptal myocardial wall."),
            std::string::npos)
      << text();
  EXPECT_NE(text().find("are respectively : 0.55 and 0.42\n"), std::string::npos) << text();
}

TEST_F(Pages, CertaintyFactorPage) {
  ASSERT_EQ(start(lad_defect()), TCL_OK);
  // Takes the first "is" on page 1, the one about whether the area is diseased.
  click("is");
  EXPECT_EQ(text(), fixtures::header() +
                        "KALDOR uses certainty factors to calculate the probability of everything it pronounces "
                        "upon. In this case it is the certainty factor of whether or not a blackout area shows "
                        "disease.\nThe certainty factors are in this case being translated to the following "
                        "expressions:\n\n"
                        "   0.80  ->  1.00 :  is.\n"
                        "   0.40  ->  0.80 :  probably is.\n"
                        "   0.20  ->  0.40 :  possibly is.\n"
                        "  -0.20  ->  0.20 :  equivocally is.\n"
                        "\n<BACK>");
  click("certainty factors");
  EXPECT_EQ(text().rfind(fixtures::header() + viewer->model().FindRule("UI_EXPLCF")->lines[0], 0), 0u);
}

// Feeds certainties far outside -1 to 1 at positions that choose wording, then builds pages from
// them. No text is compared: the test passes when every call returns without crashing.
TEST_F(Pages, ValuesOutsideEveryClassIndexNoTable) {
  FindingsFile f;
  f.defects.push_back({{"x", values({{4, 150.0f}, {5, 1e30f}, {35, -500.0f}, {36, 400.0f}, {37, 1e9f},
                                     {43, 1e9f}, {54, 200.0f}, {63, 300.0f}})}});
  ASSERT_EQ(start(f), TCL_OK);
  // Argument -1 lies below the lowest certainty class, so the page builder meets a bad class from
  // the caller as well as from the file.
  for (int page : {1, 2, 5, 10, 300, 370, 400, 500, 502, 504, 600, 650, 658, 700, 750, 800, 850, 858, 900, 950})
    show(page, 0, -1);
  // The study has a single defect, so index 7 points past it.
  for (int page : {2, 300, 400, 600, 700}) show(page, 7, 2);  // index beyond the tables
  SUCCEED();
}

// Every choice of every page reachable from page 1 leads to a page that ends
// with <BACK> and shows no missing rule, and BACK restores the page before.
TEST_F(Pages, EveryChoiceLeadsToItsPageAndBack) {
  FindingsFile f;
  // Collects as many finding keys as possible in one defect, so that as many sentences and choices
  // as possible appear. The keys come from the rule_keys functions, which lets new keys join the
  // crawl by themselves.
  std::vector<Finding> many;
  for (int t = 0; t < 3; ++t)
    for (bool ischemia : {false, true}) {
      const auto &k = reportview::keys::territory(t, ischemia);
      for (const auto &key : k.strength1) many.push_back({key.key, {}});
      for (const auto &key : k.strength2) many.push_back({key.key, {}});
      for (const std::string &key : k.not_keys) many.push_back({key, {}});
      for (const std::string &key : k.infarction) many.push_back({key, {}});
    }
  for (const std::string &key : reportview::keys::all_rule_keys()) many.push_back({key, {}});
  for (int s = 0; s < 8; ++s)
    for (int level = 0; level < 4; ++level)
      for (bool virtue : {false, true}) many.push_back({reportview::keys::sector_level(s, level, virtue), {}});
  fixtures::Values v{};
  // Repeats 0.25, 0.35 and so on up to 0.85, so the wordings "possibly", "probably" and "is" all
  // occur.
  for (int i = 0; i < 72; ++i) v[i] = 0.25f + 0.1f * static_cast<float>(i % 7);
  v[35] = 0.9f;
  v[5] = 0.9f;  // LAD ischemia rather than infarction
  v[6] = 0.1f;
  // Only the last finding gets values; the others count through their keys alone.
  many.back().values = v;
  f.defects.push_back(many);
  fixtures::Values v2 = v;
  // Positions divisible by 3 (54, 57, 60 and so on) are high and the rest low, which gives the
  // second area another pattern of walls than the first.
  for (int i = 54; i < 72; ++i) v2[i] = (i % 3 == 0) ? 0.95f : 0.1f;
  f.defects.push_back({{"lad_defect_apical", {}}, {"wrap_defect_shape", v2}});
  ASSERT_EQ(start(f), TCL_OK);

  // Pages already visited, by target, index and argument. The same page number with another
  // argument has other text, so it counts as a separate page.
  std::set<std::tuple<int, int, int>> seen;
  int followed = 0;
  // std::function, because the lambda calls itself by name. It expects a page on display and
  // leaves that same page on display when it returns, which is what lets the loop go on after a
  // recursive call.
  std::function<void(int)> crawl = [&](int depth) {
    const std::string here = text();
    // A copy is needed, since following a choice replaces the page builder's list while this loop
    // is still running over it.
    const std::vector<reportview::ChoiceRecord> choices = viewer->pages().choices();
    for (const auto &choice : choices) {
      if (choice.target == reportview::kBackTarget) continue;
      const auto key = std::make_tuple(choice.target, choice.index, choice.argument);
      viewer->pages().FollowChoice(choice.number);
      ++followed;
      const std::string there = text();
      EXPECT_EQ(there.substr(there.size() - 7), "\n<BACK>") << choice.target;
      EXPECT_EQ(there.find("Rule search Error"), std::string::npos) << there;
      const auto &top = viewer->pages().navigation().back();
      EXPECT_EQ(std::make_tuple(top.page, top.index, top.argument), key);
      // Each choice is followed and checked, but a page's own choices are crawled only on the
      // first visit, which ends the recursion where pages link in circles. A page first met at
      // depth 10 is recorded without being crawled.
      if (seen.insert(key).second && depth < 10) crawl(depth + 1);
      // The recursive call has returned to this page, so its last choice must again be BACK. This
      // ASSERT leaves only the current level of the crawl.
      ASSERT_EQ(viewer->pages().choices().back().target, reportview::kBackTarget);
      viewer->pages().FollowChoice(viewer->pages().choices().back().number);
      EXPECT_EQ(text(), here) << "BACK from " << choice.target;
    }
  };
  crawl(0);
  // Guards against an empty success: if page 1 lost its choices, the checks inside the crawl would
  // never run. The first number counts distinct pages, the second counts clicks, repeats included.
  EXPECT_GT(seen.size(), 100u);
  EXPECT_GT(followed, 300);
  std::set<int> groups;
  for (const auto &[page, index, argument] : seen) groups.insert(page);
  // Each number stands for the range of eight pages that starts there, and one visited page in the
  // range is enough. For 700 that is any of 700 to 707.
  for (int page : {2, 5, 10, 200, 300, 370, 400, 500, 502, 504, 530, 540, 550, 560, 600, 650, 658, 700, 800,
                   850, 900})
    EXPECT_TRUE(std::any_of(groups.begin(), groups.end(), [&](int p) { return p >= page && p < page + 8; }))
        << page;
}

}  // namespace
