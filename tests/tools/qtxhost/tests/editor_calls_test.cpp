// The editor calls of the test host driven by scripts: a template made in the
// editor is written, listed again and replaced; the Save refusals; a profile
// saved from an empty one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "DialogCalls.h"
#include "DialogScript.h"
#include "QTXInterface_Private.h"
#include "SettingsEditSeams.h"
#include "LibraryDialogs.h"
#include "UiThread.h"

namespace fs = std::filesystem;

namespace {
// Opened in binary so that the two template files can be compared byte for byte.
std::string ReadAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted because directory_iterator gives no fixed order; only the file names are returned, so
// results don't depend on the temporary root.
std::vector<std::string> FilesIn(const fs::path &folder)
{
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(folder))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Gives each test its own settings tree with one factory template and empty user and connections
// folders. SetUp prepares the owner, Run drives its dialogs by script, and the tests then look at
// both the output and the files left on disk.
class EditorCallsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to precede EnsureUiApplication, since Qt reads the platform name once, when the
        // application is created.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        EnsureUiApplication();
        // The process id keeps test programs running at the same time apart; remove_all clears
        // what an earlier run with the same id may have left.
        m_root = fs::temp_directory_path() / ("editor_calls_test_" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        for (const char *dir : {"factory", "user", "connections"})
            fs::create_directories(m_root / dir);
        setenv("QTX_SETTINGS_DIR", m_root.c_str(), 1);
        // The folders here hold no page templates: the warning that reading
        // them gives is recorded instead of waiting in the Error dialog.
        InstallLibraryDialogs();
        // The handler captures this, so it must not outlive the fixture: the previous one is kept
        // in m_oldError and put back in TearDown.
        m_oldError = SetErrorDialog([this](CQTXInterface_Private &, const char *message, const char *, CWnd *) {
            errors.push_back(message);
        });
        m_owner.m_userConfig.m_strTemplateDir = ((m_root / "factory").string() + "/").c_str();
        m_owner.m_userConfig.m_strUserTemplateDir = ((m_root / "user").string() + "/").c_str();
        m_owner.m_userConfig.m_strConnectionsDir = ((m_root / "connections").string() + "/").c_str();
        // One factory template, written by the library itself.
        CTemplatePageDataArray pages;
        CTemplateData factory;
        std::string ignored;
        // The default content is made first and then renamed and marked as factory, so that the
        // file on disk carries "Factory One", the name the script later tries to save under.
        factory.MakeInternalDefault(pages, &ignored);
        factory.m_strName = "Factory One";
        factory.m_bFactoryTemplate = TRUE;
        EXPECT_EQ(factory.Write(((m_root / "factory").string() + "/Factory_One").c_str()), 0);
        // Read only after the factory file is written, otherwise the owner wouldn't know the
        // template whose overwriting must be refused.
        m_owner.ReadTemplates(m_owner.m_userConfig.m_strTemplateDir, m_owner.m_userConfig.m_strUserTemplateDir);
        m_owner.InitDefaultTemplate();
    }
    void TearDown() override
    {
        SetErrorDialog(m_oldError);
        fs::remove_all(m_root);
    }

    // Splits the script at newlines, runs it and returns the output as one text, a newline after
    // each line. A failed script is reported with EXPECT_TRUE, as the ASSERT macros can't be used
    // in a function that returns a value; the caller's own checks therefore still run.
    std::string Run(const std::string &script)
    {
        std::vector<std::string> lines, output;
        std::istringstream in(script);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        CScriptRunner runner(
            lines, [this](const std::vector<std::string> &w, std::string &out) { return RunDialogCall(m_owner, w, out); },
            [&](const std::string &line) { output.push_back(line); });
        std::string all;
        const bool passed = runner.Run();
        for (const std::string &l : output)
            all += l + "\n";
        EXPECT_TRUE(passed) << all;
        return all;
    }

    fs::path m_root;
    CQTXInterface_Private m_owner;
    // Messages caught in place of the Error dialog, including those given while SetUp reads the
    // folders.
    std::vector<std::string> errors;
    ErrorDialog m_oldError;
};

// Starts and ends in the template editor and closes with a newline, so copies can be chained and
// followed directly by further script lines.
const char kAddPage[] = R"(click 1111
wait-dialog "Multi-Page Template Page Properties"
text 1106 "%PAGE%"
click 1109
wait-dialog "Single-Page Series Properties"
select 1127 "%SERIES%"
click 1
wait-dialog "Multi-Page Template Page Properties"
click 1
wait-dialog "Multi Page Template Editor"
)";

// The counts 6 and 8 are the lengths of the two placeholders. AddPage("First", "Rest") yields text
// 1106 "First" and select 1127 "Rest".
std::string AddPage(const std::string &page, const std::string &series)
{
    std::string text = kAddPage;
    text.replace(text.find("%PAGE%"), 6, page);
    text.replace(text.find("%SERIES%"), 8, series);
    return text;
}
}  // namespace

TEST_F(EditorCallsTest, ATemplateMadeInTheEditorIsWrittenListedAndReplaced)
{
    // One editor session passes through four refused saves before the fifth succeeds. After each
    // message box the script waits for the editor again, which shows that a refusal keeps it open
    // with its contents. The page made first is selected and taken out with 1113 before two new
    // ones are added, because it still refers to a series that was renamed.
    std::string out = Run(R"(call EditMPTemplate
wait-dialog "Multi Page Template Editor"
click 1119
text 1106 "Stress Rest"
click 1109
wait-dialog "Mutlti-Page Series Properties"
text 1106 "stress"
click 1
wait-dialog "Multi Page Template Editor"
click 1109
wait-dialog "Mutlti-Page Series Properties"
text 1106 "Stress"
text 1129 "STR*"
click 1
wait-dialog "Multi Page Template Editor"
click 1111
wait-dialog "Multi-Page Template Page Properties"
text 1106 "First"
click 1109
wait-dialog "Single-Page Series Properties"
select 1127 "Stress"
click 1
wait-dialog "Multi-Page Template Page Properties"
click 1
wait-dialog "Multi Page Template Editor"
click 1
msgbox ok
wait-dialog "Multi Page Template Editor"
dump 1116
rows 1116 0
click 1115
wait-dialog "Mutlti-Page Series Properties"
text 1106 "Rest"
click 1
wait-dialog "Multi Page Template Editor"
click 1
msgbox ok
wait-dialog "Multi Page Template Editor"
rows 1112 0
click 1113
)" + AddPage("First", "Rest") + AddPage("Second", "Stress") +
                          R"(text 1106 "deFault"
click 1
msgbox ok
wait-dialog "Multi Page Template Editor"
text 1106 "Factory One"
click 1
msgbox ok
wait-dialog "Multi Page Template Editor"
text 1106 "Stress Rest"
dump 1116
dump 1112
click 1
)");
    // Two series differing only in case; then a page naming the renamed one.
    EXPECT_NE(out.find(R"({"msgbox": {"caption": "Invalid Template", "text": "Study names must be unique.\nCurrently there are two copies of \"Stress\".)"),
              std::string::npos) << out;
    // Dumped just after the first refusal: both series are still there, and the text typed into
    // 1129 shows up as the second column.
    EXPECT_NE(out.find(R"({"id": 1116, "rows": [["stress", "", "", "0", "-1"], ["Stress", "STR*", "", "0", "-1"]], "selected": []})"),
              std::string::npos) << out;
    // Row 0 was renamed from "stress" to "Rest" while the page kept the old name, so the save is
    // stopped by the dangling reference.
    EXPECT_NE(out.find(R"("caption": "Inconsistent Template", "text": "The page \"First\" has a reference to the study \"stress\")"),
              std::string::npos) << out;
    // "deFault" is refused in spite of its odd capitals.
    EXPECT_NE(out.find(R"("caption": "Invalid Template Name")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("caption": "Attempt to overwrite Factory Template")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"({"id": 1116, "rows": [["Rest", "", "", "0", "-1"], ["Stress", "STR*", "", "0", "-1"]], "selected": []})"),
              std::string::npos) << out;
    // The expected text stops after the rows, so the selection in this list is left open.
    EXPECT_NE(out.find(R"({"id": 1112, "rows": [["First", "Internal Default"], ["Second", "Internal Default"]])"),
              std::string::npos) << out;
    // The call was given no template name, and its answer says "Default" although the template was
    // saved as "Stress Rest".
    EXPECT_NE(out.find(R"({"result": 0, "template": "Default"})"), std::string::npos) << out;
    // SetUp may already have recorded warnings, so the list isn't required to be empty; only
    // messages about saving count as failures.
    for (const std::string &e : errors)
        EXPECT_EQ(e.find("Error saving"), std::string::npos) << e;
    // An ASSERT, because the next line reads this very file. The space in the name has become an
    // underscore, and the number starts at 00.
    ASSERT_EQ(FilesIn(m_root / "user"), std::vector<std::string>{"Stress_Rest_00.mtemplate"});
    const std::string first = ReadAll(m_root / "user" / "Stress_Rest_00.mtemplate");

    // Reopened: the same series and pages; Yes to the overwrite question
    // leaves one file with the same bytes.
    out = Run(R"(call EditMPTemplate "Stress Rest"
wait-dialog "Multi Page Template Editor"
dump 1116
dump 1112
click 1
msgbox yes
)");
    EXPECT_NE(out.find(R"({"id": 1116, "rows": [["Rest", "", "", "0", "-1"], ["Stress", "STR*", "", "0", "-1"]], "selected": []})"),
              std::string::npos) << out;
    EXPECT_NE(out.find(R"({"id": 1112, "rows": [["First", "Internal Default"], ["Second", "Internal Default"]])"),
              std::string::npos) << out;
    EXPECT_NE(out.find(R"("caption": "Overwrite template")"), std::string::npos) << out;
    // The replacement gets the next number, 01, and the 00 file is gone. The bytes must therefore
    // be compared across two names.
    ASSERT_EQ(FilesIn(m_root / "user"), std::vector<std::string>{"Stress_Rest_01.mtemplate"});
    EXPECT_EQ(ReadAll(m_root / "user" / "Stress_Rest_01.mtemplate"), first);
}

TEST_F(EditorCallsTest, AnEmptyProfileIsRefusedUnderTheReservedNameThenSaved)
{
    // The first message box answers the name "*none*" and leaves the dialog open; the second comes
    // after "Chest" is accepted and is only a warning, so the call still ends with result 0.
    std::string out = Run(R"(call EditSelectionProfile "" 0
wait-dialog "Selection Profile Edit"
dump 1077
text 1028 "*none*"
click 1
msgbox ok
wait-dialog "Selection Profile Edit"
text 1028 "Chest"
click 1
msgbox ok
)");
    EXPECT_NE(out.find(R"({"id": 1077, "rows": [], "selected": []})"), std::string::npos) << out;
    EXPECT_NE(out.find(R"({"msgbox": {"caption": "Invalid Selection Profile")"), std::string::npos) << out;
    // Read again after the write: a profile without a template is reported.
    EXPECT_NE(out.find(R"("text": "Warning - Selection Profile 'Chest' uses invalid template '')"), std::string::npos)
        << out;
    EXPECT_NE(out.find(R"({"result": 0, "saved": "Chest"})"), std::string::npos) << out;
    // A single file shows that the refused attempt wrote nothing.
    EXPECT_EQ(FilesIn(m_root / "connections").size(), 1u);
    // The owner must also know the new profile in memory, not just have it on disk.
    EXPECT_GE(m_owner.SelectionProfileIndexFromName("Chest"), 0);
}
