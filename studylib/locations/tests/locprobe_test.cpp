// locprobe on disk folder locations of test-format studies: the location
// file, search with keys, transfer in place and by copy, put, and the
// refusals with their messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "LocationTestSupport.h"
#include "LocprobeRun.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace {

// Collects one field from each printed line, in row order. A line without the field still gives an
// entry, the empty string, so the result has as many entries as there are lines.
std::vector<std::string> Values(const LocprobeResult &r, const std::string &name)
{
    std::vector<std::string> out;
    for (const std::string &line : r.lines)
        out.push_back(JsonField(line, name));
    return out;
}

// Sets up a disk location with three readable studies and one damaged file; the tests run locprobe
// on it and compare lines, exit codes and messages. Two names share the start "jo" in different
// case, and the ids 123 and 0123 differ only by a leading zero, so the key tests can tell prefix
// matching from exact matching.
class Locprobe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
        ::setenv("LOCPROBE_TEST_FORMAT", "1", 1);
        WriteTestStudy(data.path(), "jones", "Jones Ann", "123", "Stress", "20260301", 60, 3);
        WriteTestStudy(data.path(), "johnson", "JOHNSON Bo", "0123", "Stress", "20260301", 60, 3);
        WriteTestStudy(data.path(), "smith", "Smith Cy", "77", "Stress", "20260301", 60, 3);
        // The searches below expect three rows, so this damaged file must be passed over without
        // failing the run.
        std::ofstream(data.path() / "broken.cth") << "CTH9 damaged";
        WriteDiskLocation(loc, data.path().string());
    }
    // Environment variables outlive the fixture object, so they are removed here to keep later
    // tests in the same process from seeing them.
    void TearDown() override
    {
        ::unsetenv("LOCPROBE_TEST_FORMAT");
        ::unsetenv("QTX_SETTINGS_DIR");
    }

    TempFolder settings{"locprobe_settings"};
    TempFolder data{"locprobe_data"};
    // loc is initialised from work.file, so work must stay declared above it.
    TempFolder work{"locprobe_work"};
    std::string loc = work.file("disk.loc");
};

}  // namespace

TEST_F(Locprobe, SearchPrintsTheDisplayedColumnsAndTheSetFields)
{
    // A location file with bare LF lines, its type named in lower case, reads the same.
    WriteDiskLocation(work.file("lf.loc"), data.path().string(), false, "disk directory or cd drive");
    // A bare number after search is the level, while number=value is a key. The second run names
    // level 1 and must print the same lines as the first, which names none.
    const std::vector<LocprobeResult> runs = RunLocprobeParts({{loc, {"search"}}, {work.file("lf.loc"), {"search", "1"}}});
    const LocprobeResult &r = runs[0];
    ASSERT_EQ(r.exitCode, 0) << r.all;
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(Values(r, "Pt Name"), (std::vector<std::string>{"JOHNSON Bo", "Jones Ann", "Smith Cy"}));
    EXPECT_EQ(Values(r, "Pt ID"), (std::vector<std::string>{"0123", "123", "77"}));
    EXPECT_EQ(Values(r, "Imgs"), (std::vector<std::string>{"60/3", "60/3", "60/3"}));
    EXPECT_EQ(Values(r, "row"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(Values(r, "term"), (std::vector<std::string>{"20", "20", "20"}));
    EXPECT_EQ(Values(r, "#14"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(Values(r, "#0"), (std::vector<std::string>{"", "", ""}));  // unset fields are left out
    // #15 holds the path of the study's saver, which must exist on disk once the search is over;
    // the transfer and put tests build on it.
    for (const std::string &saver : Values(r, "#15"))
        EXPECT_TRUE(fs::exists(saver)) << saver;
    // The hidden fields are not columns.
    EXPECT_EQ(JsonField(r.lines[0], "Saver"), "");
    EXPECT_EQ(JsonField(r.lines[0], "Index"), "");

    EXPECT_EQ(runs[1].exitCode, 0) << runs[1].all;
    EXPECT_EQ(runs[1].lines, r.lines);
}

TEST_F(Locprobe, KeysFilterTheSearch)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> names;
    };
    // Keys must all match: 0=jo alone gives two names, but together with 1=77, the id of Smith Cy,
    // nothing is left. Level 0 gives no rows either. An empty result still exits with 0.
    const Case cases[] = {
        {{"search", "0=jo"}, {"JOHNSON Bo", "Jones Ann"}},
        {{"search", "1", "1=123"}, {"Jones Ann"}},
        {{"search", "1=0123"}, {"JOHNSON Bo"}},
        {{"search", "0=jo", "1=77"}, {}},
        {{"search", "0"}, {}},
    };
    // One run of locprobe for all the searches.
    std::vector<LocprobeCall> calls;
    for (const Case &c : cases)
        calls.push_back({loc, c.args});
    const std::vector<LocprobeResult> runs = RunLocprobeParts(calls);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(runs[i].exitCode, 0) << runs[i].all;
        EXPECT_EQ(Values(runs[i], "Pt Name"), cases[i].names) << cases[i].args.back();
    }
    // A field set by a key prints the key's text, not the study's name, so both rows show jo;
    // without that key it is empty, as the test above checks.
    EXPECT_EQ(Values(runs[0], "#0"), (std::vector<std::string>{"jo", "jo"}));
}

TEST_F(Locprobe, TransferHandsOutTheFoldersOwnSaversAndCopyCopiesOnce)
{
    LocprobeResult rows = RunLocprobe(loc, {"search", "0=jo"});
    ASSERT_EQ(rows.lines.size(), 2u);
    const std::vector<std::string> savers = Values(rows, "#15");

    const std::string temp = work.file("temp");
    fs::create_directory(temp);
    // Row numbers refer to the search with the same keys, so 0=jo is repeated: row 0 is JOHNSON
    // Bo, row 1 Jones Ann. Asking for 1 before 0 checks that the answers follow the order of the
    // arguments.
    LocprobeResult opened = RunLocprobe(loc, {"transfer", "1", "0", "--to", temp, "0=jo"});
    ASSERT_EQ(opened.exitCode, 0) << opened.all;
    ASSERT_EQ(opened.lines.size(), 2u);
    EXPECT_EQ(opened.lines[0], "{\"row\": 1, \"savers\": [\"" + savers[1] + "\"]}");
    EXPECT_EQ(opened.lines[1], "{\"row\": 0, \"savers\": [\"" + savers[0] + "\"]}");
    EXPECT_TRUE(fs::is_empty(temp));

    const std::string dest = work.file("dest");
    fs::create_directory(dest);
    LocprobeResult copied = RunLocprobe(loc, {"transfer", "0", "--copy", "--to", dest, "--level", "1", "0=jo"});
    ASSERT_EQ(copied.exitCode, 0) << copied.all;
    EXPECT_EQ(copied.lines, (std::vector<std::string>{"{\"row\": 0}"}));
    const fs::path saver = savers[0];
    // Both the study's data file and its saver must arrive with unchanged content.
    for (const fs::path &name : {fs::path("johnson.cth"), saver.filename()})
        EXPECT_EQ(ReadText((fs::path(dest) / name).string()), ReadText((data.path() / name).string())) << name;

    // The files now lie in dest, so the same copy must be refused, with the target folder named in
    // the message.
    LocprobeResult again = RunLocprobe(loc, {"transfer", "0", "--copy", "--to", dest, "0=jo"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.all.find("Pre copy check"), std::string::npos) << again.all;
    EXPECT_NE(again.all.find("Can't copy study to " + dest), std::string::npos) << again.all;
}

TEST_F(Locprobe, PutCopiesAStudyInAndAnyOtherFileAsItIs)
{
    TempFolder source("locprobe_put");
    WriteTestStudy(source.path(), "newcomer", "Newcomer Nan", "55");
    // A first search gives the new study its saver, which put then takes whole.
    fs::path other = work.file("other.loc");
    WriteDiskLocation(other.string(), source.path().string());
    LocprobeResult listed = RunLocprobe(other.string(), {"search"});
    ASSERT_EQ(listed.lines.size(), 1u);
    const std::string saver = JsonField(listed.lines[0], "#15");

    WriteText(source.file("readme.txt"), "not a study");
    LocprobeResult put = RunLocprobe(loc, {"put", saver, source.file("readme.txt")});
    ASSERT_EQ(put.exitCode, 0) << put.all;
    EXPECT_EQ(put.lines, (std::vector<std::string>{"{\"file\": \"" + saver + "\", \"as\": \"study\"}",
                                                   "{\"file\": \"" + source.file("readme.txt") + "\", \"as\": \"file\"}"}));
    EXPECT_EQ(ReadText(data.file("readme.txt")), "not a study");
    // Only the saver was passed to put, so newcomer.cth being here shows that put brought the
    // study's data file along.
    EXPECT_EQ(ReadText(data.file("newcomer.cth")), ReadText(source.file("newcomer.cth")));

    LocprobeResult after = RunLocprobe(loc, {"search", "0=new"});
    EXPECT_EQ(Values(after, "Pt Name"), (std::vector<std::string>{"Newcomer Nan"}));

    // readme.txt is in the folder since the first put, so putting it again must fail.
    LocprobeResult twice = RunLocprobe(loc, {"put", source.file("readme.txt")});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.all.find("Copying file"), std::string::npos) << twice.all;
}

TEST_F(Locprobe, RefusalsExitOneWithTheLibrarysMessage)
{
    struct Case {
        std::string locationFile;
        std::vector<std::string> args;
        std::string text;
    };
    // The connection type no kind serves.
    WriteDiskLocation(work.file("server.loc"), data.path().string(), true, "unknown");
    WriteDiskLocation(work.file("gone.loc"), (data.path() / "gone").string());
    WriteDiskLocation(work.file("extra.loc"), data.path().string(), true, "Disk Directory or CD Drive",
                      "                    window state := 1\r\n");
    WriteText(work.file("plain.loc"), "connection type := 5\r\n");
    // gone.loc points at a folder that does not exist, absent.loc was never written, and row 7 is
    // beyond the three rows of the fixture.
    const Case cases[] = {
        {loc, {"delete", "0"}, "This location does not have this function."},
        {loc, {"search", "2"}, "Invalid level requested"},
        {loc, {"transfer", "7", "--to", work.path().string()}, "no row 7"},
        {work.file("gone.loc"), {"test"}, "Folder missing or not readable"},
        {loc, {"test", "extra"}, "test takes no arguments"},
        {work.file("server.loc"), {"search"}, "Location specfies unknown server type"},
        {work.file("extra.loc"), {"search"}, "unknown key [window state]"},
        {work.file("plain.loc"), {"search"}, "is not a location file"},
        {work.file("absent.loc"), {"search"}, "Can't open file."},
    };
    // One run of locprobe for all of them: each part fails on its own.
    std::vector<LocprobeCall> calls;
    for (const Case &c : cases)
        calls.push_back({c.locationFile, c.args});
    const std::vector<LocprobeResult> runs = RunLocprobeParts(calls);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(runs[i].exitCode, 1) << cases[i].args[0];
        // Looked up as a substring, so other output around the message does not matter.
        EXPECT_NE(runs[i].all.find(cases[i].text), std::string::npos) << cases[i].text << " in " << runs[i].all;
    }
}

TEST_F(Locprobe, TestOfADiskFolderChecksTheFolderAndListsIt)
{
    WriteTestStudy(data.path(), "one", "One Ann", "ID1");
    LocprobeResult r = RunLocprobe(loc, {"test"});
    EXPECT_EQ(r.exitCode, 0) << r.all;
    const std::string expected = "Location Check:  OK\r\n    Folder found: " + data.path().string()
                                 + "\r\n\r\nTesting Disk Folder:    Created.\r\n    GetCapabilities:     Passed.\r\n"
                                   "    Search:     Passed.\r\nTest PASSED.\n";
    std::string out;
    // The lines keep their \r, so adding \n restores the report exactly. The blank line after the
    // folder path, for example, arrives as a line holding just \r.
    for (const std::string &line : r.lines)
        out += line + "\n";
    EXPECT_EQ(out, expected);
}
