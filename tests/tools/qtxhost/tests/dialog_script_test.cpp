// Scripts drive the library's dialogs as the test host will: Select
// Dimension, Text, the error dialogs with a raised exception's levels, message
// boxes, the About box's update check, and a call from a worker thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <algorithm>
#include <unistd.h>

#include "AboutDlg.h"
#include "DialogCalls.h"
#include "DialogOperations.h"
#include "DialogScript.h"
#include "JsonLine.h"
#include "LibraryApp.h"
#include "Location.h"
#include "LibraryDialogs.h"
#include "PythonStandIn.h"
#include "RunCapture.h"
#include "UiThread.h"

namespace fs = std::filesystem;

TEST(DialogScriptWords, QuotedWordsAndWildcards)
{
    // The raw string hands the backslashes to the splitter as they are. A backslash with n must
    // come out as a real line break, which the host's own SplitWords does not do, and the two
    // blanks before x must not make an empty word.
    EXPECT_EQ(SplitScriptLine(R"(text 1183 "a b \"c\"\nd"  x)"),
              (std::vector<std::string>{"text", "1183", "a b \"c\"\nd", "x"}));
    // Blanks alone give no word at all, whereas the quoted "" in the next check must give an empty
    // one.
    EXPECT_EQ(SplitScriptLine("   "), std::vector<std::string>{});
    EXPECT_EQ(SplitScriptLine(R"(text 5 "")"), (std::vector<std::string>{"text", "5", ""}));
    // The rows fix the rules: a star matches any run of characters, also an empty one; the pattern
    // must cover the whole text, so *Message refuses a title that goes on with Details; parts must
    // come in order; and case counts.
    struct Row {
        const char *pattern, *text;
        bool match;
    } rows[] = {{"Select*", "Select Dimension", true}, {"*Message", "BrondiDLL Message", true},
                {"*Message", "BrondiDLL Message Details", false}, {"A*B*C", "AxxBxxC", true},
                {"A*B*C", "AxxCxxB", false}, {"*", "", true}, {"Text", "text", false}};
    for (const Row &r : rows)
        EXPECT_EQ(WildcardMatch(r.pattern, r.text), r.match) << r.pattern << " ~ " << r.text;
}

namespace {
// Takes the place of the update check: it answers with whatever the test stored last and keeps the
// version of each request. The test holds a shared pointer to it, so it can change the next answer
// or read the requests while the library uses it.
class ScriptedUpdates : public CUpdateClient {
public:
    int CheckVersion(std::string &address, std::string &, const std::string &version) override
    {
        versions.push_back(version);
        address = next_address;
        return next_result;
    }
    int next_result = 2;
    std::string next_address;
    std::vector<std::string> versions;
};

// Gives each test an empty settings folder and an object for the calls. Run plays a script to its
// end on the test's own thread and returns the printed lines, which the tests then search as one
// text.
class DialogScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt picks its platform when the application object is built, so the variable has to be
        // set before EnsureUiApplication.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        EnsureUiApplication();
        InstallLibraryDialogs();
        // The process number keeps test programs that run at the same time apart. Tests of one
        // process share the path, and the removal below also clears what a run that was cut short
        // left behind.
        m_root = fs::temp_directory_path() / ("dialog_script_test_" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        setenv("QTX_SETTINGS_DIR", m_root.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_root); }
    // Points QTX_OPEN_PROGRAM at a script that writes its arguments, each
    // followed by '|', to the file returned: whole, renamed into place, as
    // the program runs detached.
    fs::path RecordOpenProgram()
    {
        fs::path record = m_root / "opened.txt";
        fs::path opener = m_root / "open.py";
        proc_testing::WriteArgumentRecorder(opener.string(), record.string(), "|", proc_testing::RecordWrite::Whole);
        // The variable outlives the fixture, so a test that calls this must unset it again before
        // it ends.
        setenv("QTX_OPEN_PROGRAM", opener.c_str(), 1);
        return record;
    }
    // The record once the detached program wrote it (bounded wait).
    static std::string OpenedRecord(const fs::path &record)
    {
        // Waits at most 6000 times 10 ms, one minute. The existence of the file is enough, because
        // it appears under this name only when complete. If it never comes, the stream fails to
        // open and the result is an empty text, which the caller's comparison reports.
        for (int i = 0; i < 6000 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(record);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Runs the script; returns its output lines.
    std::vector<std::string> Run(const std::string &script, bool expectPass = true)
    {
        // Splits the script and gives the runner all lines at once. Calls go to m_owner, so a
        // later Run in the same test sees what an earlier one changed.
        std::vector<std::string> lines, output;
        std::istringstream in(script);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // Both lambdas refer to the fixture or to this frame. The runner is declared after lines
        // and output, so it is destroyed before them.
        CScriptRunner runner(
            lines, [this](const std::vector<std::string> &w, std::string &out) { return RunDialogCall(m_owner, w, out); },
            [&](const std::string &line) { output.push_back(line); });
        // A wrong outcome is recorded with the whole output but does not stop the test, so the
        // checks on the returned lines still run.
        EXPECT_EQ(runner.Run(), expectPass) << Joined(output);
        return output;
    }
    // Each line gets a line break, the last one too, so counting the breaks counts the output
    // lines.
    static std::string Joined(const std::vector<std::string> &lines)
    {
        std::string all;
        for (const std::string &l : lines)
            all += l + "\n";
        return all;
    }
    fs::path m_root;
    // Constructed with the fixture, before SetUp sets QTX_SETTINGS_DIR. A test that needs settings
    // from the new folder must load them itself, as LocationScriptTest does with ReadPrefs.
    CQTXInterface_Private m_owner;
};
}  // namespace

TEST_F(DialogScriptTest, SelectDimensionIdsTextsDefaultEnterEscapeAndAGridButton)
{
    // Three ways to end the dialog. Return in field 1006 works as the default button, Escape
    // cancels, and button 1043 sets both numbers and closes the dialog by itself, with no click on
    // 1.
    std::vector<std::string> out = Run(R"(call SelectDim 2 3 0
wait-dialog "Select*" 5
expect dialog title "Select Dimension"
expect dialog default 1
expect 1005 text 2
expect 1006 text 3
expect 1059 text 5x7
expect 1074 checked 0
text 1005 "8"
text 1006 "9"
click 1074
key 1006 Return
call SelectDim 1 1 0
wait-dialog "Select Dimension"
key dialog Escape
call SelectDim 1 1 1
wait-dialog "Select Dimension"
click 1043
)");
    std::string all = Joined(out);
    EXPECT_NE(all.find(R"({"expect": "dialog", "what": "default", "value": "1", "ok": 1})"), std::string::npos) << all;
    // The call passed 2, 3 and 0; the typed 8 and 9 and the clicked box 1074 must be what comes
    // back.
    EXPECT_NE(all.find(R"({"result": 1, "first": 8, "second": 9, "auto": 1})"), std::string::npos) << all;
    // After Escape the result is 0 and the numbers are those the call passed in.
    EXPECT_NE(all.find(R"({"result": 0, "first": 1, "second": 1, "auto": 0})"), std::string::npos) << all;
    EXPECT_NE(all.find(R"({"result": 1, "first": 3, "second": 5, "auto": 1})"), std::string::npos) << all;
}

// A dialog line ends the step after the first call returns, so each later
// call starts from the step timer: its dialog must still see the lines below it.
TEST_F(DialogScriptTest, DialogCallsOneAfterAnotherEachSeeTheirLines)
{
    // Each round uses its own numbers: for n = 1 field 1005 must show 1 and 5 is typed into 1006.
    // A line that reached the dialog of another round would therefore fail its expectation.
    std::string script;
    for (int n = 1; n <= 3; ++n)
        script += "call SelectDim " + std::to_string(n) + " 2 0\nwait-dialog \"Select Dimension\" 10\nexpect 1005 text "
                  + std::to_string(n) + "\ntext 1006 \"" + std::to_string(n + 4) + "\"\nclick 1\nwait-return 20\n";
    std::vector<std::string> out = Run(script);
    std::string all = Joined(out);
    // The wanted text stops after the second number, so "auto" is not compared here.
    for (int n = 1; n <= 3; ++n)
        EXPECT_NE(all.find(R"({"result": 1, "first": )" + std::to_string(n) + R"(, "second": )" + std::to_string(n + 4)),
                  std::string::npos)
            << all;
}

TEST_F(DialogScriptTest, AFailedExpectationReportsWhatItFoundAndClosesTheDialog)
{
    // The script stops at the failed line while the dialog is still up, with nothing in it to
    // close the dialog. The false argument says that Run must report failure.
    std::vector<std::string> out = Run(R"(call SelectDim 4 4 0
wait-dialog "Select Dimension"
expect 1005 text 5
)", false);
    std::string all = Joined(out);
    // The answer carries the value found, 4, and not the 5 that was asked for.
    EXPECT_NE(all.find(R"({"expect": "1005", "what": "text", "value": "4", "ok": 0})"), std::string::npos) << all;
    // The call's own answer shows that the dialog was closed and the call returned, as a cancelled
    // one with result 0.
    EXPECT_NE(all.find(R"("result": 0)"), std::string::npos) << all;
}

TEST_F(DialogScriptTest, TextDialogKeepsOrChangesTheText)
{
    // The same dialog is shown three times: accepted unchanged with Return, accepted with a new
    // text, and left with Escape after typing. The last must give result 2 and the old abc, not
    // the typed word.
    std::vector<std::string> out = Run(R"(dialog Text "abc" "Filter Value"
wait-dialog "Filter*"
expect 1183 text abc
expect dialog default 1
key 1183 Return
dialog Text "abc" "Filter Value"
wait-dialog "Filter Value"
text 1183 "new value"
click 1
dialog Text "abc" "Filter Value"
wait-dialog "Filter Value"
text 1183 "lost"
key 1183 Escape
)");
    std::string all = Joined(out);
    EXPECT_NE(all.find(R"({"result": 1, "text": "abc"})"), std::string::npos) << all;
    EXPECT_NE(all.find(R"({"result": 1, "text": "new value"})"), std::string::npos) << all;
    EXPECT_NE(all.find(R"({"result": 2, "text": "abc"})"), std::string::npos) << all;
}

TEST_F(DialogScriptTest, RaisedExceptionLevelsShowInTheErrorAndDetailDialogs)
{
    // The exception is raised in CReader::Open and then gets a context from CLoader::Load. Both
    // dialogs must list the outer level first, and the place given without a number must appear
    // with 1 behind it. The last call shows the same dialog for a worker thread, answered by the
    // same kind of lines.
    std::vector<std::string> out = Run(R"(call ShowErrorDlg "Error opening location:" exception CReader::Open "File missing" IO context CLoader::Load::40 "Cannot load" Load
wait-dialog "* Message"
expect dialog title "BrondiDLL Message"
expect 1013 text "Error opening location:\nCannot load--File missing--\n"
click 1012
wait-dialog "* Message Details"
expect 1088 text "Distribution Build 606"
expect 1087 text "BrondiDLL 6.01"
expect 1014 text "Error opening location:\nCannot load--File missing--\nOccurs at:\nCLoader::Load::40--CReader::Open::1--"
key dialog Escape
wait-dialog "BrondiDLL Message"
click 1
call --thread ShowErrorDlg "from a worker" ""
wait-dialog "BrondiDLL Message"
expect 1013 text "from a worker"
key dialog Return
)");
    std::string all = Joined(out);
    EXPECT_EQ(all.find("\"ok\": 0"), std::string::npos) << all;
    // The script has 16 lines, and 16 output lines are wanted.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 16) << all;
}

TEST_F(DialogScriptTest, AboutBoxPaletteMessageAndUpdateOutcomes)
{
    // The logo is made with the convert program, so without it the test is skipped and not failed.
    if (!proc_testing::Installed("convert"))
        GTEST_SKIP() << "ImageMagick missing";
    fs::path logo = m_root / "logo.bmp";
    // A truecolor bitmap has no colour table, which brings up the palette message that the first
    // msgbox line answers. The type is forced because a picture of one colour could otherwise be
    // written with a palette.
    const proc_testing::Ran made =
        proc_testing::RunCapture({"convert", "-size", "32x32", "xc:orange", "-type", "truecolor", "BMP3:" + logo.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    fs::path record = RecordOpenProgram();
    auto updates = std::make_shared<ScriptedUpdates>();
    SetUpdateClient(updates);
    updates->next_result = 3;
    updates->next_address = "www.example.com/download";

    // Button 1168 is clicked twice with the same update answer: the first message is cancelled,
    // the second accepted. The title is checked in between to show that the box stays open after a
    // cancel.
    std::vector<std::string> out = Run("call ShowAboutBox " + logo.string() + R"(
msgbox ok
wait-dialog "About*"
expect dialog title "About BrondiDLL"
expect 1088 text "Distribution Build 606"
click 1168
msgbox cancel
expect dialog title "About BrondiDLL"
click 1168
msgbox ok
)");
    // Both settings belong to the process, not to the fixture, and would reach later tests. The
    // opener has already been started by now, so clearing its variable does not disturb it.
    unsetenv("QTX_OPEN_PROGRAM");
    SetUpdateClient(nullptr);
    std::string all = Joined(out);
    EXPECT_NE(all.find(R"({"msgbox": {"caption": "QTXInterface", "text": "Failed to create palette from DIB file", "answer": "ok"}})"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(R"("caption": "New Version Available")"), std::string::npos) << all;
    EXPECT_NE(all.find(R"({"result": "shown"})"), std::string::npos) << all;
    // Two clicks, two requests, each with the build number that the box displays.
    EXPECT_EQ(updates->versions, (std::vector<std::string>{"606", "606"}));
    // The record holds one address although the message came up twice, so the cancelled one opened
    // nothing.
    EXPECT_EQ(OpenedRecord(record), "http://www.example.com/download|");  // one argument, scheme added
}

TEST_F(DialogScriptTest, UpdateAddressesThatAreNoWebAddressesAreNotOpened)
{
    fs::path record = RecordOpenProgram();
    auto updates = std::make_shared<ScriptedUpdates>();
    SetUpdateClient(updates);
    updates->next_result = 4;
    // The address that may be opened comes last, so there is a record to wait for; with refused
    // ones alone the test could only sit out the full minute. The first has blanks and shell
    // characters, the second a scheme that is not for the web.
    for (const char *address : {"x.com/a; rm -rf ~", "javascript:alert(1)", "https://example.com/news"}) {
        updates->next_address = address;
        Run(R"(call ShowAboutBox
msgbox ok
wait-dialog "About*"
click 1168
click 1
)");
    }
    unsetenv("QTX_OPEN_PROGRAM");
    SetUpdateClient(nullptr);
    EXPECT_EQ(OpenedRecord(record), "https://example.com/news|");  // the unsafe addresses never reached it
}

namespace {
// The location dialogs' scripts on a connections folder of a fresh settings root.
class LocationScriptTest : public DialogScriptTest {
protected:
    void SetUp() override
    {
        DialogScriptTest::SetUp();
        // The base SetUp has to come first, as it makes the folder and points the settings there.
        // The entry is written before ReadPrefs, which loads it into m_owner.
        LibraryApp().WriteProfileStringIn(kSharedProfile, "Directories", "BrondiDir", m_root.c_str());
        m_owner.ReadPrefs();
        m_connections = m_root / "Connections";
        fs::create_directories(m_connections);
        // The rights replace those the folder was made with, so it ends up open to its owner only,
        // whatever the process mask is.
        fs::permissions(m_connections, fs::perms::owner_all);
    }
    // The one location file of the folder whose text holds name.
    std::string FileOf(const std::string &name)
    {
        for (const auto &entry : fs::directory_iterator(m_connections)) {
            std::ifstream in(entry.path());
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The text from the separator to the line end must match, so Node does not find a
            // location called Node 2. The key is not checked: a name used in a test must not also
            // be the value of another field. Nothing found gives an empty path.
            if (text.find(" := " + name + "\r\n") != std::string::npos)
                return entry.path().string();
        }
        return "";
    }
    static std::string Text(const std::string &path)
    {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // "                        key := value\r\n" as the location file writes it.
    static std::string Line(const std::string &key, const std::string &value)
    {
        // Keys are set flush right in 32 columns: path, with 4 letters, gets 28 blanks, and
        // connection type, with 15 characters, gets 17. A key must not be longer than 32, because
        // the subtraction is unsigned.
        return std::string(32 - key.size(), ' ') + key + " := " + value + "\r\n";
    }
    fs::path m_connections;
};
}  // namespace

TEST_F(LocationScriptTest, NewDiskFolderAndDicomLocationsHoldTheTypedValues)
{
    Run(R"(call NewLocation
wait-dialog "Edit Location" 5
text 1185 "Disk A"
select 1186 "Disk Directory or CD Drive"
expect 1199 text "e:\\"
text 1199 "/data/studies"
text 1192 "pw-disk"
click 1
call NewLocation
wait-dialog "Edit Location" 5
text 1185 "Node"
select 1186 "DICOM Q/R Server"
expect 1200 text 104
expect 1003 text "Study Root"
text 1190 127.0.0.1
text 1200 11112
text 1005 PEER
click 1
call LocationIndexFromName Node
)");
    const std::string disk = FileOf("Disk A"), node = FileOf("Node");
    ASSERT_FALSE(disk.empty());
    ASSERT_FALSE(node.empty());
    // Masked to the nine access bits, since the status can carry others. Reading and writing are
    // for the owner alone.
    EXPECT_EQ(static_cast<unsigned>(fs::status(disk).permissions()) & 0777u, 0600u);
    EXPECT_EQ(static_cast<unsigned>(fs::status(node).permissions()) & 0777u, 0600u);
    const std::string d = Text(disk), n = Text(node);
    for (const std::string &line : {Line("connection type", "Disk Directory or CD Drive"), Line("path", "/data/studies"),
                                    Line("password", "pw-disk")})
        EXPECT_NE(d.find(line), std::string::npos) << line << d;
    // The last two values, my aet and query root, were not typed: what the dialog fills in by
    // itself must reach the file as well.
    for (const std::string &line : {Line("connection type", "DICOM Q/R Server"), Line("host name", "127.0.0.1"),
                                    Line("port number", "11112"), Line("their aet", "PEER"), Line("my aet", "BRONDI"),
                                    Line("query root", "Study Root")})
        EXPECT_NE(n.find(line), std::string::npos) << line << n;
}

TEST_F(LocationScriptTest, AFailedWriteKeepsTheOldFileAndTheEdits)
{
    // A quality name of no row: the edited location cannot be written.
    Run(R"(call NewLocation
wait-dialog "Edit Location" 5
text 1185 Lab
select 1186 "Brondi Server"
text 1190 old-host
click 1
)");
    // The location is first saved properly, then its file is changed to hold a quality the library
    // has no name for, and read back. That puts into m_owner a location whose next write must
    // fail.
    const std::string file = FileOf("Lab");
    ASSERT_FALSE(file.empty());
    std::string text = Text(file);
    const std::string good = Line("compression quality", "Med-High Qual");
    // Has to stop the test: with the line absent, the replace below would be given an impossible
    // position and throw.
    ASSERT_NE(text.find(good), std::string::npos) << text;
    text.replace(text.find(good), good.size(), Line("compression quality", "No Such Qual"));
    // Binary mode leaves the line ends as they are. The stream is a temporary that closes at the
    // end of this statement, so the file is complete before ReadLocations opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    m_owner.ReadLocations("");

    // The click on 1 must bring the error message and then the edit dialog once more, still with
    // the typed name and host. Only the click on 2 ends the call.
    std::vector<std::string> out = Run(R"(call EditLocation 0
wait-dialog "Edit Location" 5
text 1185 Edited
text 1190 new-host
click 1
wait-dialog "* Message" 5
click 1
wait-dialog "Edit Location" 5
expect 1185 text Edited
expect 1190 text new-host
click 2
)");
    EXPECT_EQ(Text(file), text);
    // One entry in the folder means that the failed write left neither a second location nor a
    // partial file.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_connections), fs::directory_iterator()), 1);
    // The list in memory must keep the old name too, at its old place.
    EXPECT_EQ(m_owner.LocationIndexFromName("Lab"), 0);
}

TEST_F(LocationScriptTest, SelectLocationReturnsTheChosenNames)
{
    // The files are written directly and not through the edit dialog, so only the selection is
    // under test.
    for (const char *name : {"Alpha", "Beta", "Gamma"}) {
        CLocation l;
        l.m_strName = name;
        l.m_ConnectionType.m_value = CONTYPE_DISK_DIRECTORY;
        l.Write(m_connections.string());
    }
    m_owner.ReadLocations("");
    // The expected names are taken from the list as it was read, so the test does not depend on
    // the order in which the three files were found.
    std::vector<std::string> rows;
    for (const CLocation &l : m_owner.m_locations)
        rows.push_back(l.GetName());
    // The first call picks rows by position, the second by name. The third leaves through button
    // 1122 and must report "open" as 1; the last is cancelled.
    std::vector<std::string> out = Run(R"(call ChooseWriteLocation Beta
wait-dialog "Select Location" 5
expect 1175 count 3
rows 1175 0 2
click 1
call ChooseWriteLocation
wait-dialog "Select Location" 5
rows-where 1175 Name Gamma Alpha
click 1
call ChooseReadLocation 1 Alpha
wait-dialog "Select Location" 5
select 1175 Gamma
click 1122
call ChooseReadLocation 0 Alpha
wait-dialog "Select Location" 5
click 2
)");
    const std::string all = Joined(out);
    EXPECT_NE(all.find(JsonLine().Number("result", 1).Texts("names", {rows[0], rows[2]}).Str()), std::string::npos) << all;
    // rows-where picks the rows by their names wherever they stand: the same two.
    const std::string picked = JsonLine().Number("result", 1).Texts("names", {rows[0], rows[2]}).Str();
    // Looks for the same answer a second time, starting one character behind the first. If there
    // is no first, npos + 1 wraps to 0 and the search covers the whole text again, finds nothing
    // and fails as it should.
    EXPECT_NE(all.find(picked, all.find(picked) + 1), std::string::npos) << all;
    EXPECT_NE(all.find(R"({"result": 1, "open": 1, "name": "Gamma"})"), std::string::npos) << all;
    // The cancelled call was given Alpha, yet the name expected in its answer is Gamma, the one
    // chosen in the call before.
    EXPECT_NE(all.find(R"({"result": 0, "open": 0, "name": "Gamma"})"), std::string::npos) << all;
}
