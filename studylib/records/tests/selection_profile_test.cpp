// Selection profiles: matching rows, editing rules, validation, the
// compatibility with a location's capabilities and the ".selprofile" file.
#include <gtest/gtest.h>

#include "RecordTestSupport.h"
#include "Match.h"
#include "SelectionProfile.h"
#include "SelectionProfileSaver.h"
#include "support/BrondiFailure.h"

namespace {

// A null text leaves the value typed but unset, which is not the same as setting an empty text.
// The matching test uses this for a row without a name.
CMatchValue Value(std::int32_t type, const char *text)
{
    CMatchValue v;
    v.SetType(type);
    if (text)
        v.SetFromText(text);
    return v;
}

// A row of a string, a float and an integer field (the string may be unset).
CMatch Row(std::int32_t term, const char *name, const char *weight = "1.5", const char *count = "3")
{
    // Exactly three fields, so index 3 is the first one beyond the row. In the tests below term
    // code 20 stands for a terminal row, while 0 and 10 are looked up among the non-terminal
    // rules.
    CMatch row;
    row.SetNumFields(3);
    row.SetField(0, Value(FIELD_TYPE_STRING, name));
    row.SetField(1, Value(FIELD_TYPE_FLOAT, weight));
    row.SetField(2, Value(FIELD_TYPE_INTEGER, count));
    row.SetTermCode(term);
    return row;
}

// The entries are put into the rule directly and not through AddEntry, so they keep the order
// given and are not checked for a field named twice.
CSelectionRule Rule(const std::string &studyId, std::vector<std::pair<int, std::string>> entries)
{
    CSelectionRule rule;
    rule.m_strStudyId = studyId;
    for (auto &[field, match] : entries)
        rule.m_Entries.push_back({field, match});
    return rule;
}

// Two levels over a field table of four fields.
CDirCapability Capabilities()
{
    // Fields 0 and 1 go to the patient level, 2 and 3 to the study level. The indices are those of
    // the common field table, so the study level's first entry has number 2 and not 0. "Patient
    // ID" is the one field made invisible.
    CDirCapability caps;
    caps.SetNumFields(4);
    caps.SetField(0, CDirField(true, "Patient Name", 20, true, false, "string"));
    caps.SetField(1, CDirField(true, "Patient ID", 10, false, true, "string"));
    caps.SetField(2, CDirField(true, "Study Description", 30, true, false, "string"));
    caps.SetField(3, CDirField(true, "Series Count", 5, true, false, "integer"));
    CDirLevelCapability patient, study;
    patient.SetName("Patient");
    patient.AddField(0);
    patient.AddField(1);
    study.SetName("Study");
    study.AddField(2);
    study.AddField(3);
    study.SetTerm('Y');
    caps.SetLevelCap(0, patient);
    caps.SetLevelCap(1, study);
    return caps;
}

// The profile file as its writer lays it out.
std::string ProfileFile()
{
    // A line belongs to the last "begin" line before it. "begin nonterm rules" moves the rules
    // after it to the level's other list, until the next "begin level". The patient level thus
    // gets two terminal rules, "Stress" with two entries and "Rest" with none, and one
    // non-terminal rule; the study level has only its number and name.
    return SettingsLines({{"Selection Profile Saver file", ""},
                          {"version of keys", "1"},
                          {"profile name", "Stress Rest"},
                          {"mp template name", "Stress/Rest Perfusion"},
                          {"begin level", ""},
                          {"match level", "0"},
                          {"match level name", "Patient"},
                          {"begin cap entry", ""},
                          {"cap field name", "Patient Name"},
                          {"cap field num", "0"},
                          {"cap field visible", "true"},
                          {"begin cap entry", ""},
                          {"cap field name", "Patient ID"},
                          {"cap field num", "1"},
                          {"cap field visible", "false"},
                          {"begin rule", ""},
                          {"mp study id", "Stress"},
                          {"begin rule entry", ""},
                          {"match field num", "2"},
                          {"match string", "STRESS"},
                          {"begin rule entry", ""},
                          {"match field num", "3"},
                          {"match string", "1"},
                          {"begin rule", ""},
                          {"mp study id", "Rest"},
                          {"begin nonterm rules", ""},
                          {"begin rule", ""},
                          {"mp study id", ""},
                          {"begin rule entry", ""},
                          {"match field num", "0"},
                          {"match string", "Doe^Jane"},
                          {"begin level", ""},
                          {"match level", "1"},
                          {"match level name", "Study"},
                          {"end of Selection Profile file", ""}});
}

}  // namespace

TEST(SelectionRuleMatching, EntriesCompareTheFieldTextExactly)
{
    // Each case is one entry against one row. A float is compared in its printed form: 1.5 becomes
    // "1.50", padded on the left to seven characters, so the rule needs three leading spaces and a
    // plain "1.5" does not match.
    struct Case {
        int field;
        const char *match;
        CMatch row;
        bool matches;
    } cases[] = {
        {0, "Doe", Row(20, "Doe"), true},
        {0, "doe", Row(20, "Doe"), false},           // case counts
        {0, "Do", Row(20, "Doe"), false},            // no prefixes
        {0, "", Row(20, nullptr), true},             // unset value reads as empty text
        {0, "", Row(20, "Doe"), false},
        {1, "   1.50", Row(20, "Doe", "1.5"), true},  // floats as "%7.2f"
        {1, "1.5", Row(20, "Doe", "1.5"), false},
        {2, "3", Row(20, "Doe"), true},
        {3, "", Row(20, "Doe"), false},              // beyond the row's values
        {-1, "", Row(20, "Doe"), false},             // never matches
    };
    for (const Case &c : cases) {
        CSelectionRuleEntry entry{c.field, c.match};
        EXPECT_EQ(entry.Matches(c.row), c.matches) << c.field << " [" << c.match << "]";
    }
    // A rule without entries has nothing that could fail, so it matches any row and can serve as a
    // catch-all.
    EXPECT_TRUE(Rule("x", {}).Matches(Row(20, "any")));
    // All entries have to match: "Doe" does, but the count is 3 and not 4, so the rule is refused.
    EXPECT_FALSE(Rule("x", {{0, "Doe"}, {2, "4"}}).Matches(Row(20, "Doe")));
}

TEST(SelectionRuleMatching, TerminalRowsMeetOnlyTerminalRulesAndTheFirstMatchWins)
{
    CSelectionProfile profile;
    profile.m_Levels.resize(2);
    profile.m_Levels[0].m_nLevel = 0;
    profile.m_Levels[1].m_nLevel = 7;  // not its position
    CSelectionLevel &level = profile.m_Levels[0];
    // "Second" has no entries and takes whatever "First" lets through, so "Third" cannot be
    // reached although it would match as well.
    level.m_TermRules = {Rule("First", {{0, "Doe"}}), Rule("Second", {}), Rule("Third", {{0, "Doe"}})};
    level.m_NonTermRules = {Rule("ignored", {{0, "Roe"}})};
    profile.m_Levels[1].m_TermRules = {Rule("Any", {})};

    // All three rules match this row, and the order in the list decides.
    EXPECT_STREQ(profile.GetRuleStudyId(0, Row(20, "Doe")), "First");
    EXPECT_STREQ(profile.GetRuleStudyId(0, Row(20, "Roe")), "Second");
    // The non-terminal rule that matches has the study id "ignored", yet the answer is "*": for
    // such a rule its own id is not handed out.
    EXPECT_STREQ(profile.GetRuleStudyId(0, Row(10, "Roe")), "*");  // maybe terminal: non-terminal rules only
    // A non-terminal row is not tried against the terminal rules. "First" would match it, but the
    // only non-terminal rule wants "Roe", so the answer is the empty text.
    EXPECT_STREQ(profile.GetRuleStudyId(0, Row(0, "Doe")), "");
    EXPECT_STREQ(profile.GetRuleStudyId(1, Row(20, "Doe")), "");  // level number differs from its position

    bool terminal = true;
    // Both outputs start with values that the first call must not leave in place, so a call that
    // failed to set them would show.
    int index = 5;
    EXPECT_EQ(profile.FindRule(0, Row(0, "Roe"), terminal, index), 0);
    EXPECT_FALSE(terminal);
    EXPECT_EQ(profile.FindRule(0, Row(20, "Roe"), terminal, index), 1);
    EXPECT_TRUE(terminal);
    EXPECT_EQ(index, 1);
    // Nothing found gives -1 in the result and in the index. The flag is still set to false, as it
    // tells which of the two lists was searched.
    EXPECT_EQ(profile.FindRule(0, Row(0, "Doe"), terminal, index), -1);
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(terminal);
    EXPECT_TRUE(profile.LevelHasRules(0));
}

TEST(SelectionProfileEditing, AddEntryKeepsFieldOrderAndOneEntryPerField)
{
    CSelectionRule rule;
    // The result tells whether the field already had an entry, so false means that the entry was
    // added. On true the old text stays: field 7 keeps "seven" and "other" is dropped.
    EXPECT_FALSE(rule.AddEntry(7, "seven"));
    EXPECT_FALSE(rule.AddEntry(2, "two"));
    EXPECT_TRUE(rule.AddEntry(7, "other"));
    // Taken as unsigned, -1 is the largest value there is and sorts behind 7.
    EXPECT_FALSE(rule.AddEntry(-1, "minus"));  // compared unsigned: last
    ASSERT_EQ(rule.m_Entries.size(), 3u);
    EXPECT_EQ(rule.m_Entries[0].m_nField, 2);
    EXPECT_EQ(rule.m_Entries[1].m_nField, 7);
    EXPECT_EQ(rule.m_Entries[1].m_strMatch, "seven");
    EXPECT_EQ(rule.m_Entries[2].m_nField, -1);
    // FindEntry gives the position in the sorted list, here 1 for field 7, and -1 when the field
    // has no entry.
    EXPECT_EQ(rule.FindEntry(7), 1);
    EXPECT_EQ(rule.FindEntry(3), -1);
}

TEST(SelectionProfileEditing, AddRuleCreatesLevelsFromTheCapabilitiesAndMarksUsedFields)
{
    const CDirCapability caps = Capabilities();
    CSelectionProfile profile;
    // Filled beforehand to show that a successful call clears it.
    std::string error = "old";
    // The result is false although the rule was added, so success is not to be read from it; the
    // error text stays empty. Field 9 is not in the capabilities, and that is not refused here.
    EXPECT_FALSE(profile.AddRule(true, caps, 1, Rule("Stress", {{2, "STRESS"}, {9, "x"}}), error));
    EXPECT_TRUE(error.empty());
    // A rule for level 1 in an empty profile creates level 0 as well, so that a level's position
    // and its number agree.
    ASSERT_EQ(profile.m_Levels.size(), 2u);
    EXPECT_EQ(profile.m_Levels[1].m_nLevel, 1);
    EXPECT_EQ(profile.m_Levels[1].m_strName, "Study");
    ASSERT_EQ(profile.m_Levels[1].m_CapEntries.size(), 2u);
    const CSelectionCapEntry &description = profile.m_Levels[1].m_CapEntries[0];
    EXPECT_EQ(description.m_strName, "Study Description");
    // The number of the field in the common table, while the entry itself stands at position 0 of
    // its level.
    EXPECT_EQ(description.m_nField, 2);
    EXPECT_TRUE(description.m_bVisible);
    EXPECT_TRUE(description.m_bUsed);
    EXPECT_FALSE(profile.m_Levels[1].m_CapEntries[1].m_bUsed);
    // Visibility comes from the capabilities: "Patient ID" is declared invisible there.
    EXPECT_FALSE(profile.m_Levels[0].m_CapEntries[1].m_bVisible);

    EXPECT_TRUE(profile.IsCompatible(caps));
    CDirCapability renamed = caps;
    renamed.SetField(2, CDirField(true, "Description", 30, true, false, "string"));
    // The changed copy still has its levels, so the incompatibility found next comes from the
    // field's name and not from a missing level.
    EXPECT_FALSE(renamed.GetNumLevels() == 0);
    EXPECT_FALSE(profile.IsCompatible(renamed));  // a used field's name differs
    renamed = caps;
    renamed.SetField(3, CDirField(true, "Other", 5, true, false, "integer"));
    EXPECT_TRUE(profile.IsCompatible(renamed));  // field 3 is not used

    // The rule now uses field 3 in place of field 2, but the used marks stay as AddRule left them.
    profile.ReplaceRule(true, 1, 0, Rule("Rest", {{3, "2"}}), error);
    EXPECT_EQ(profile.m_Levels[1].m_TermRules[0].m_strStudyId, "Rest");
    EXPECT_TRUE(profile.m_Levels[1].m_CapEntries[0].m_bUsed);  // not recomputed
}

TEST(SelectionProfileEditing, CompatibilityOfAProfileJustReadLooksAtLevelNumbersOnly)
{
    // The file stores a field's name, number and visibility but no used mark. After reading, no
    // field counts as used, so no names are compared and a location with entirely different fields
    // can still be compatible.
    TempFolder dir("selprofile");
    WriteBytes(dir.file("p.selprofile"), ProfileFile());
    CSelectionProfile profile;
    std::string error;
    ASSERT_TRUE(profile.ReadProfile(dir.file("p.selprofile"), error)) << error;
    CDirCapability caps;
    caps.SetNumFields(1);
    caps.SetField(0, CDirField(true, "Something else", 1, true, false, "string"));
    CDirLevelCapability one;
    caps.SetLevelCap(0, one);
    EXPECT_FALSE(profile.IsCompatible(caps));  // level 1 is beyond the location's levels
    // The second level is as empty as the first. That there is a level with number 1 is enough.
    caps.SetLevelCap(1, one);
    EXPECT_TRUE(profile.IsCompatible(caps));
    // Without levels there is nothing a location could lack.
    EXPECT_TRUE(CSelectionProfile().IsCompatible(CDirCapability()));
}

TEST(SelectionProfileValidation, Messages)
{
    CSelectionProfile profile;
    std::string error;
    // Written in small letters while the message says "*None*": the reserved name is recognised
    // whatever its case.
    profile.m_strName = "*none*";
    EXPECT_FALSE(profile.Validate(error));
    EXPECT_EQ(error, "A Selection Profile may NOT use the name '*None*'.  It is reserved for specifying an empty "
                     "profile'.");

    profile.m_strName.clear();
    EXPECT_FALSE(profile.Validate(error));
    EXPECT_EQ(error, "A Selection Profile must have a name.");

    profile.m_strName = "Chest";
    profile.m_strTemplateName = "Chest Template";
    // The series of the attached template are the names that rules may use. They are set here
    // directly, so no template has to be read from disk.
    profile.m_Template.m_Series.SetSize(1);
    profile.m_Template.m_Series[0].m_strName = "Lungs";
    profile.m_Levels.resize(1);
    // Study names are compared with their case, unlike the reserved profile name above: "Lungs" is
    // a member and "lungs" is not.
    profile.m_Levels[0].m_TermRules = {Rule("Heart", {}), Rule("Lungs", {}), Rule("lungs", {})};
    profile.m_Levels[0].m_NonTermRules = {Rule("Not looked at", {})};
    // Validation does not stop at the first bad name. It gathers one message per bad rule and
    // joins them with a line break, with none after the last. The non-terminal rule's name is
    // missing from the text because such rules are not checked.
    EXPECT_FALSE(profile.Validate(error));
    EXPECT_EQ(error, "Selection profile uses study name 'Heart' which is not a member of the specified display "
                     "template 'Chest Template'.\nSelection profile uses study name 'lungs' which is not a member "
                     "of the specified display template 'Chest Template'.");
    // The resize drops "lungs" and the erase drops "Heart", which leaves the one rule whose name
    // the template knows.
    profile.m_Levels[0].m_TermRules.resize(2);
    profile.m_Levels[0].m_TermRules.erase(profile.m_Levels[0].m_TermRules.begin());
    EXPECT_TRUE(profile.Validate(error));
    EXPECT_TRUE(error.empty());
}

TEST(SelectionProfileFile, HandMadeFileReadsWithItsValuesAndWritesBackByteForByte)
{
    TempFolder dir("selprofile");
    const std::string text = ProfileFile();
    // Placed under number 00, so the write at the end of the test has to take 01 and the original
    // remains for comparison.
    WriteBytes(dir.file("Stress_Rest_00.selprofile"), text);
    CSelectionProfile profile;
    std::string error;
    ASSERT_TRUE(profile.ReadProfile(dir.file("Stress_Rest_00.selprofile"), error)) << error;
    EXPECT_EQ(profile.m_strName, "Stress Rest");
    EXPECT_EQ(profile.m_strTemplateName, "Stress/Rest Perfusion");
    // Reading ties the profile to its file. RemoveFile and the replacing of a profile depend on
    // this path.
    EXPECT_EQ(profile.m_strFilePath, dir.file("Stress_Rest_00.selprofile"));
    ASSERT_EQ(profile.m_Levels.size(), 2u);
    const CSelectionLevel &patient = profile.m_Levels[0];
    EXPECT_EQ(patient.m_strName, "Patient");
    ASSERT_EQ(patient.m_CapEntries.size(), 2u);
    EXPECT_EQ(patient.m_CapEntries[1].m_strName, "Patient ID");
    EXPECT_EQ(patient.m_CapEntries[1].m_nField, 1);
    EXPECT_FALSE(patient.m_CapEntries[1].m_bVisible);
    EXPECT_TRUE(patient.m_CapEntries[0].m_bVisible);
    ASSERT_EQ(patient.m_TermRules.size(), 2u);
    ASSERT_EQ(patient.m_TermRules[0].m_Entries.size(), 2u);
    EXPECT_EQ(patient.m_TermRules[0].m_Entries[1].m_nField, 3);
    EXPECT_EQ(patient.m_TermRules[0].m_Entries[1].m_strMatch, "1");
    EXPECT_EQ(patient.m_TermRules[1].m_strStudyId, "Rest");
    // A rule without entries survives the reading, although it stands directly before "begin
    // nonterm rules".
    EXPECT_TRUE(patient.m_TermRules[1].m_Entries.empty());
    ASSERT_EQ(patient.m_NonTermRules.size(), 1u);
    EXPECT_EQ(patient.m_NonTermRules[0].m_Entries[0].m_strMatch, "Doe^Jane");
    EXPECT_EQ(profile.m_Levels[1].m_nLevel, 1);
    EXPECT_TRUE(profile.m_Levels[1].m_NonTermRules.empty());

    // Written again (into a numbered file beside it), byte for byte the same;
    // the level without non-terminal rules has no "begin nonterm rules" line.
    profile.WriteToFolder(dir.path().string());
    // The object now belongs to the new file and no longer to the one it was read from. Whoever
    // wants to remove the old file has to keep a second object with the old path.
    EXPECT_EQ(profile.m_strFilePath, dir.file("Stress_Rest_01.selprofile"));
    EXPECT_EQ(ReadBytes(profile.m_strFilePath), text);
}

TEST(SelectionProfileFile, SmallFilesAndFilesWithoutTheHeader)
{
    TempFolder dir("selprofile");
    CSelectionProfile profile;
    std::string error = "old";
    WriteBytes(dir.file("a.selprofile"),
               SettingsLines({{"Selection Profile Saver file", ""}, {"end of Selection Profile file", ""}}));
    // The header line and the end line alone make a valid profile with no name and no levels.
    ASSERT_TRUE(profile.ReadProfile(dir.file("a.selprofile"), error));
    EXPECT_TRUE(profile.m_strName.empty());
    EXPECT_TRUE(profile.m_Levels.empty());
    EXPECT_TRUE(error.empty());

    // Without "version of keys" the same as with it.
    std::string text = Replaced(ProfileFile(), SettingsLines({{"version of keys", "1"}}), "");
    WriteBytes(dir.file("b.selprofile"), text);
    ASSERT_TRUE(profile.ReadProfile(dir.file("b.selprofile"), error)) << error;
    EXPECT_EQ(profile.m_Levels.size(), 2u);

    WriteBytes(dir.file("c.selprofile"), SettingsLines({{"profile name", "x"}}));
    // A missing header is reported by the false result alone: the error text is empty and the path
    // is set. A caller that looks only at the text would take this for success.
    EXPECT_FALSE(profile.ReadProfile(dir.file("c.selprofile"), error));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(profile.m_strFilePath, dir.file("c.selprofile"));

    // A file that cannot be opened differs from one without the header in both respects: there is
    // an error text, and the path left over from the previous reading is cleared.
    EXPECT_FALSE(profile.ReadProfile(dir.file("missing.selprofile"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(profile.m_strFilePath.empty());
}

TEST(SelectionProfileFile, SectionOrderAndUnknownKeysGiveTheirMessages)
{
    TempFolder dir("selprofile");
    const std::pair<std::string, std::string> header{"Selection Profile Saver file", ""};
    const std::pair<std::string, std::string> level{"begin level", ""};
    const std::pair<std::string, std::string> rule{"begin rule", ""};
    // The lines are those of a whole file and the text is what ReadProfile puts into its error.
    // The heading and the message run together without a separator, as in "Format check" followed
    // by "Rule fields must be".
    struct Case {
        std::vector<std::pair<std::string, std::string>> lines;
        const char *error;
    } cases[] = {
        {{header, level, rule, {"match string", "x"}},
         "Format checkRule entry fields must be preceded by 'begin rule entry'"},
        {{header, level, {"match string", "x"}}, "Format checkRule fields must be preceded by 'begin rule'"},
        {{header, {"match level name", "x"}}, "Format checkLevel fields must be preceded by 'begin level'"},
        {{header, level, {"cap field num", "1"}},
         "Format checkCapabilities fields must be preceded by 'begin cap entry'"},
        {{header, {"begin nonterm rules", ""}, rule}, "Format checkLevel fields must be preceded by 'begin level'"},
        {{header, {"location name", "x"}}, "Sanity checkUnknown key [location name] in Selection Profile Saver."},
        {{header, level, {"begin cap entry", ""}, {"cap field visible", "maybe"}},
         "Data validationIllegal boolean value."},
    };
    for (const Case &c : cases) {
        // The same file is written over for each case, and a fresh profile is used so that no
        // levels remain from the case before.
        WriteBytes(dir.file("bad.selprofile"), SettingsLines(c.lines));
        CSelectionProfile profile;
        std::string error;
        EXPECT_FALSE(profile.ReadProfile(dir.file("bad.selprofile"), error));
        EXPECT_EQ(error, c.error);
        // After a format error the profile is not tied to the file, unlike after a missing header,
        // where the path stays set.
        EXPECT_TRUE(profile.m_strFilePath.empty());
    }
}

TEST(SelectionProfileFile, SaverBindingMessages)
{
    CSelectionProfile profile;
    CSelectionProfileSaver saver;
    // A saver takes one profile in its lifetime. Null is refused without using up that chance, and
    // a second binding is refused even for the same object.
    EXPECT_EQ(Failure([&] { saver.SetSelectionProfile(nullptr); }),
              "SetSelectionProfile called with null connection ");
    saver.SetSelectionProfile(&profile);
    EXPECT_EQ(Failure([&] { saver.SetSelectionProfile(&profile); }), "SetSelectionProfile called more than once ");
}

TEST(SelectionProfileFile, WriteToFolderNamesTheNumberedFileAfterTheCleanedName)
{
    TempFolder dir("selprofile");
    CSelectionProfile profile;
    // The slash and the space both become underscores. Left as it was, the slash would point into
    // a folder "Chest".
    profile.m_strName = "Chest/Lung scan";
    profile.WriteToFolder(dir.path().string());
    EXPECT_EQ(profile.m_strFilePath, dir.file("Chest_Lung_scan_00.selprofile"));
    // Writing the same object again does not replace its file. It takes the next free number, and
    // the path moves on to that file.
    profile.WriteToFolder(dir.path().string());
    EXPECT_EQ(profile.m_strFilePath, dir.file("Chest_Lung_scan_01.selprofile"));
    // Removes the file the path points to, which is number 01, and clears the path. The first file
    // stays although this same object wrote it.
    profile.RemoveFile();
    EXPECT_TRUE(profile.m_strFilePath.empty());
    EXPECT_EQ(FolderNames(dir.path().string()), std::vector<std::string>{"Chest_Lung_scan_00.selprofile"});

    // A long name: only the file name is cut to 64 characters, never the folder.
    profile.m_strName = std::string(80, 'n');
    profile.WriteToFolder(dir.path().string());
    // The cut is made before the number and the extension are added, so the whole file name has 64
    // + 3 + 11 = 78 characters.
    EXPECT_EQ(profile.m_strFilePath, dir.file(std::string(64, 'n') + "_00.selprofile"));
}

TEST(SelectionProfileFile, AFailedWriteLeavesNoFileAndSaysWhere)
{
    TempFolder dir("selprofile");
    CSelectionProfile profile;
    profile.m_strName = "x";
    profile.m_Levels.resize(1);
    // The value is refused during the writing, so the failure comes from the content and not from
    // the folder or the disk.
    profile.m_Levels[0].m_strName = std::string(300, 'v');  // longer than a value may be
    // The exception is handed over as a pointer, and the test has to free it with Delete once the
    // text has been looked at.
    CBrondiException *e = Caught([&] { profile.WriteToFolder(dir.path().string()); });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->GetMessageText().str().find("Error writing Selection Profile '" + dir.file("x_00.selprofile")),
              std::string::npos);
    e->Delete();
    // The folder is entirely empty, so neither a partly written record nor a temporary file was
    // left. The path stays empty too, as the profile has no file.
    EXPECT_TRUE(FolderNames(dir.path().string()).empty());
    EXPECT_TRUE(profile.m_strFilePath.empty());
}
