// The disk folder location over folders of test-format studies: its
// capabilities, the two-level search with its five key tests, opening in
// place, transfer and put with their refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>

#include "BrondiDir_DiskPath.h"
#include "CompanionTestStdy.h"
#include "FDS.h"
#include "SystemErrorText.h"
#include "FaultWalk.h"
#include "Selector.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "LocationTestSupport.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"
#include "ZoneAndClock.h"

namespace fs = std::filesystem;

namespace {

// Steps back in units of 86400 seconds and formats the local date as yyyymmdd, the form the
// studies carry. Eight digits and the closing zero fit easily in the 16 bytes.
std::string DateDaysAgo(int days)
{
    std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", std::localtime(&t));
    return text;
}

// Takes the text of one field from each row, in row order, so that one comparison checks the
// content, the number and the order of the rows.
std::vector<std::string> Column(const std::vector<CMatch> &rows, int field)
{
    std::vector<std::string> out;
    for (const CMatch &row : rows)
        out.push_back(row.GetField(field).GetText());
    return out;
}

// Builds a search key from the directory's own empty match, so the field numbers are those of its
// capabilities. Each value is fetched, changed and stored again with SetField, since the change is
// made on a local value; fields not listed stay unset.
CMatch Key(CBrondiDir &dir, std::initializer_list<std::pair<int, const char *>> values)
{
    CMatch key = dir.CreateMatch();
    for (const auto &[field, text] : values) {
        CMatchValue v = key.GetField(field);
        v.SetFromText(text);
        key.SetField(field, v);
    }
    return key;
}

// Gives each test its own settings folder and an empty study folder, with a disk location pointing
// at the latter. The settings variable and the study class are process-wide, so TearDown has to
// put both back or later tests would run with them.
class DiskPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1);
        // Studies of this type are made as CCompanionTestStdy during the test. The name returned
        // here is what TearDown hands back.
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        location.m_ConnectionType.m_value = CONTYPE_DISK_DIRECTORY;
        location.m_strPath = folder.path().string();
    }
    void TearDown() override
    {
        SetStudyClassName(STUDY_TYPE_IFILE, saved);
        ::unsetenv("QTX_SETTINGS_DIR");
    }

    // Runs level 1, the level that lists studies. Without keys nothing is filtered out, and each
    // call fills a fresh row list, so rows of an earlier search cannot mix in.
    std::vector<CMatch> Search(CBrondiDir &dir, std::vector<CMatch> keys = {})
    {
        std::vector<CMatch> rows;
        dir.Search(1, keys, rows);
        return rows;
    }

    TempFolder settings{"disk_settings"};
    TempFolder folder{"disk_location"};
    CLocation location;
    // Directories receive the address of this object, so it is a fixture member and outlives the
    // directories the tests create as locals.
    CTransferStatus status;
    const char *saved = nullptr;
};

}  // namespace

TEST_F(DiskPath, ConstructionRefusesOtherTypesAndANullStatus)
{
    // Only the connection type differs from the valid location, so the refusal can have no other
    // cause.
    CLocation dicom = location;
    dicom.m_ConnectionType.m_value = CONTYPE_DICOM_QR;
    Thrown t = ThrownBy([&] { CBrondiDir_DiskPath d(dicom, &status, false); });
    EXPECT_EQ(t.context, "CBrondiDir_DiskPath::CBrondiDir_DiskPath");
    EXPECT_EQ(t.message, "Location is not proper type");
    EXPECT_EQ(t.category, "Parameter check");
    EXPECT_EQ(ThrownBy([&] { CBrondiDir_DiskPath d(location, nullptr, false); }).message, "NULL status object passed");

    // This directory is built with true as its last argument, yet both delete permissions stay
    // off.
    CBrondiDir_DiskPath dir(location, &status, true);
    EXPECT_EQ(status.GetStatusText(), "IDLE");
    EXPECT_FALSE(dir.CanDeleteOpened());
    EXPECT_FALSE(dir.CanDeleteRemote());
    location.m_strPath = "e:\\";
    EXPECT_EQ(CBrondiDir_DiskPath(location, &status, false).GetWindowTitle(1), "Disk Partition: e:\\");
}

TEST_F(DiskPath, CapabilitiesHaveSixteenFieldsOnTwoLevels)
{
    CBrondiDir_DiskPath dir(location, &status, false);
    CDirCapability caps;
    dir.GetCapabilities(caps);
    ASSERT_EQ(caps.GetNumFields(), 16);
    ASSERT_EQ(caps.GetNumLevels(), 2);
    struct Row {
        const char *name;
        int width;
        bool searchable, visible, key;
    };
    // Fields 0 to 4 are the search keys and 5 to 13 the visible results, so four names occur
    // twice: a patient name is searched in field 0 but read from field 5. Fields 14 and 15 are
    // hidden and carry the row index and the saver path that the other tests read.
    const Row expected[16] = {
        {"Pt Name", 64, true, false, true}, {"Pt ID", 32, true, false, true}, {"Stdy ID", 64, true, false, true},
        {"Img Typ", 16, true, false, true}, {"Age", 8, true, false, true},   {"Pt Name", 64, false, true, false},
        {"Pt ID", 32, false, true, false},  {"Stdy ID", 64, false, true, false}, {"Img Typ", 16, false, true, false},
        {"Date", 8, false, true, false},    {"File", 4, false, true, false}, {"Size", 14, false, true, false},
        {"Imgs", 8, false, true, false},    {"fmt", 4, false, true, false},  {"Index", 4, false, false, false},
        {"Saver", 4, false, false, false},
    };
    for (int n = 0; n < 16; ++n) {
        CDirField f = caps.GetField(n);
        EXPECT_EQ(f.GetName(), expected[n].name) << n;
        EXPECT_EQ(f.GetWidth(), expected[n].width) << n;
        EXPECT_EQ(f.IsSearchable(), expected[n].searchable) << n;
        EXPECT_EQ(f.IsVisible(), expected[n].visible) << n;
        EXPECT_EQ(f.IsKey(), expected[n].key) << n;
        EXPECT_EQ(f.GetType(), n == 14 ? FIELD_TYPE_NOT_FOUND : FIELD_TYPE_STRING) << n;
    }
    CDirLevelCapability pre = caps.GetLevelCap(0), disk = caps.GetLevelCap(1);
    EXPECT_EQ(pre.GetName(), "Pre-search Local Disk");
    EXPECT_TRUE(pre.IsLimitLevel());
    EXPECT_EQ(pre.GetTerm(), 'N');
    EXPECT_EQ(pre.GetNumFields(), 5);
    EXPECT_EQ(pre.GetNumQuickSearchFields(), 5);
    EXPECT_EQ(pre.GetNumSentFields(), 5);
    EXPECT_EQ(pre.GetNumDisplayFields(), 0);
    EXPECT_EQ(disk.GetName(), "Local Disk");
    EXPECT_FALSE(disk.IsLimitLevel());
    EXPECT_EQ(disk.GetTerm(), 'Y');
    ASSERT_EQ(disk.GetNumFields(), 10);
    // Position 9 holds field 15, so the rule "5 plus position" that the display list below follows
    // does not reach the last field of this level.
    EXPECT_EQ(disk.GetFieldNum(9), 15);
    ASSERT_EQ(disk.GetNumDisplayFields(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(disk.GetDisplayFNum(i), 5 + i);
    // Both counts must be zero: this level takes no search input, which belongs to level 0.
    EXPECT_EQ(disk.GetNumQuickSearchFields() + disk.GetNumSentFields(), 0);
}

TEST_F(DiskPath, LevelZeroListsNothingAndOtherLevelsAreRefused)
{
    WriteTestStudy(folder.path(), "a", "Able", "1");
    CBrondiDir_DiskPath dir(location, &status, false);
    // The list starts with one row, so finding it empty proves that the search cleared it.
    std::vector<CMatch> keys, rows{CMatch()};
    dir.Search(0, keys, rows);
    EXPECT_TRUE(rows.empty());
    int count = -1;
    float seconds = -1;
    dir.GetSearchStats(count, seconds);
    EXPECT_EQ(count, 0);
    // One level above and one below the valid pair 0 and 1.
    for (int level : {2, -1}) {
        Thrown t = ThrownBy([&] { dir.Search(level, keys, rows); });
        EXPECT_EQ(t.message, "Invalid level requested");
        EXPECT_EQ(t.context, "CBrondiDir_DiskPath::Search");
        EXPECT_EQ(t.category, "");
    }
    // The count adds up over the life of the directory: two searches over one study give 2. The
    // level 0 search and the two refused ones added nothing.
    Search(dir);
    Search(dir);
    dir.GetSearchStats(count, seconds);
    EXPECT_EQ(count, 2);
    EXPECT_GE(seconds, 0.0f);
}

TEST_F(DiskPath, EveryStudyGivesOneFilledRow)
{
    // The last two arguments show up in the "Imgs" column: 60 and 3 give "60/3", while 60 and 1
    // give plain "60".
    WriteTestStudy(folder.path(), "gated", "Gated Pat", "G1", "Gated SPECT", "20250102", 60, 3);
    WriteTestStudy(folder.path(), "plain", "Plain Pat", "P1", "Rest", "20250103", 60, 1);
    // A study file with a bad header and a file of another kind must neither give a row nor stop
    // the search.
    std::ofstream(folder.path() / "broken.cth") << "CTH0 not a header";
    std::ofstream(folder.path() / "notes.txt") << "not a study";

    CBrondiDir_DiskPath dir(location, &status, false);
    std::vector<CMatch> rows = Search(dir);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Column(rows, 5), (std::vector<std::string>{"Gated Pat", "Plain Pat"}));
    EXPECT_EQ(Column(rows, 6), (std::vector<std::string>{"G1", "P1"}));
    EXPECT_EQ(Column(rows, 7), (std::vector<std::string>{"Gated SPECT", "Rest"}));
    EXPECT_EQ(Column(rows, 8), (std::vector<std::string>{"Companion test study", "Companion test study"}));
    EXPECT_EQ(Column(rows, 9), (std::vector<std::string>{"20250102", "20250103"}));
    EXPECT_EQ(Column(rows, 11), (std::vector<std::string>{"64x32x16", "64x32x16"}));
    EXPECT_EQ(Column(rows, 12), (std::vector<std::string>{"60/3", "60"}));
    EXPECT_EQ(Column(rows, 13), (std::vector<std::string>{"intf", "intf"}));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::int32_t index = -1;
        EXPECT_EQ(rows[i].GetField(14).GetInt(index), 0);
        EXPECT_EQ(index, static_cast<int>(i));
        EXPECT_EQ(rows[i].GetTerm(), MATCH_TERMINAL);
        // No key was given, so the key half of the row stays unset; only the result fields are
        // filled.
        EXPECT_FALSE(rows[i].GetField(0).IsSet());
        // The saver is a full path directly in the searched folder, and it must exist by the time
        // the row is returned, since opening and transfer start from it.
        const std::string saver = rows[i].GetField(15).GetText();
        EXPECT_EQ(fs::path(saver).parent_path(), folder.path());
        EXPECT_TRUE(fs::exists(saver)) << saver;
    }
}

TEST_F(DiskPath, KeysFilterByTheirFiveTests)
{
    // The studies are 3 and 100 days old, and the third has a date that cannot be read. The
    // numbers "123" and "0123" differ only by the leading zero, to tell an exact test from a
    // looser one.
    WriteTestStudy(folder.path(), "jones", "Jones Ann", "123", "Stress Tc", DateDaysAgo(3));
    WriteTestStudy(folder.path(), "johnson", "JOHNSON Bo", "0123", "Rest Tc", DateDaysAgo(100));
    WriteTestStudy(folder.path(), "smith", "Smith Cy", "77", "stress Tl", "no date");
    CBrondiDir_DiskPath dir(location, &status, false);
    const std::vector<std::string> all = {"JOHNSON Bo", "Jones Ann", "Smith Cy"};
    EXPECT_EQ(Column(Search(dir), 5), all);

    struct Case {
        std::initializer_list<std::pair<int, const char *>> key;
        std::vector<std::string> names;
    };
    // Name: "jo" finds both "JOHNSON Bo" and "Jones Ann", so case is ignored and a beginning is
    // enough. ID: exact, as "12" misses "123" and "123" misses "0123". Study: "STRESS" also finds
    // "stress Tl". Image type: case counts. Age: 30 keeps the 3-day study and 101 also the 100-day
    // one, a leading blank is accepted, and "x" finds nothing. Two fields in one key must both
    // hold.
    const Case cases[] = {
        {{{0, "jo"}}, {"JOHNSON Bo", "Jones Ann"}},
        {{{0, "JONES"}}, {"Jones Ann"}},
        {{{1, "123"}}, {"Jones Ann"}},
        {{{1, "12"}}, {}},
        {{{2, "STRESS"}}, {"Jones Ann", "Smith Cy"}},
        {{{3, "Companion test study"}}, all},
        {{{3, "companion test study"}}, {}},
        {{{4, "30"}}, {"Jones Ann"}},
        {{{4, " 101"}}, {"JOHNSON Bo", "Jones Ann"}},
        {{{4, "x"}}, {}},
        {{{0, "jo"}, {2, "rest"}}, {"JOHNSON Bo"}},
        // Fields beyond the key fields are not consulted.
        {{{5, "Nobody"}, {6, "none"}}, all},
    };
    for (const Case &c : cases) {
        std::vector<CMatch> keys = {Key(dir, c.key)};
        EXPECT_EQ(Column(Search(dir, keys), 5), c.names) << c.key.begin()->second;
    }

    // A study without a readable date counts as dated 1 January 2000.
    std::tm start{};
    // tm_year counts from 1900, so 100 means 2000, and the zeroed month is January. The -1 lets
    // mktime work out daylight saving itself.
    start.tm_year = 100;
    start.tm_mday = 1;
    start.tm_isdst = -1;
    const long sinceY2K = static_cast<long>((std::time(nullptr) - std::mktime(&start)) / 86400);
    // The undated study is about sinceY2K days old, so a limit one day lower must drop it and one
    // day higher must keep it. The texts made by to_string live until the end of the whole
    // declaration, which covers the Key call that reads them.
    std::vector<CMatch> before = {Key(dir, {{0, "smith"}, {4, std::to_string(sinceY2K - 1).c_str()}})};
    EXPECT_TRUE(Search(dir, before).empty());
    std::vector<CMatch> after = {Key(dir, {{0, "smith"}, {4, std::to_string(sinceY2K + 1).c_str()}})};
    EXPECT_EQ(Search(dir, after).size(), 1u);

    // One row per matching key, in key order; the key's own fields stay in the row.
    std::vector<CMatch> keys = {Key(dir, {{0, "smith"}}), Key(dir, {{0, "j"}})};
    std::vector<CMatch> rows = Search(dir, keys);
    EXPECT_EQ(Column(rows, 5), (std::vector<std::string>{"Smith Cy", "JOHNSON Bo", "Jones Ann"}));
    EXPECT_EQ(Column(rows, 0), (std::vector<std::string>{"smith", "j", "j"}));
}

// The Age key counts local calendar days, also on the days next to a
// daylight-saving change (a day of 23 or of 25 hours).
TEST_F(DiskPath, AgeKeyCountsLocalCalendarDays)
{
    // In New York the clocks change on 8 March and 1 November 2026, so each study is dated the day
    // before a change.
    WriteTestStudy(folder.path(), "a_march", "March Pat", "M1", "Rest", "20260307");
    WriteTestStudy(folder.path(), "b_october", "October Pat", "O1", "Rest", "20261031");
    CBrondiDir_DiskPath dir(location, &status, false);
    LocalZone zone("America/New_York");
    struct Case {
        const char *nowUtc;
        const char *localNow;
        const char *age;
        std::vector<std::string> names;
    };
    // From midnight on 7 March to 00:30 on 9 March only 47.5 hours pass, yet the age is 2 days:
    // limit 1 drops the study and limit 2 keeps it, so the limit itself is included. From midnight
    // on 31 October to 23:30 on 1 November 48.5 hours pass, yet the age is 1. Dividing hours by 24
    // would give 1 and 2 instead.
    const Case cases[] = {
        // A study dated after today is younger than any limit.
        {"2026-03-09 04:30", "9 March 00:30", "1", {"October Pat"}},
        {"2026-03-09 04:30", "9 March 00:30", "2", {"March Pat", "October Pat"}},
        {"2026-11-02 04:30", "1 November 23:30", "1", {"October Pat"}},
        {"2026-11-02 04:30", "1 November 23:30", "0", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.localNow) + ", Age " + c.age);
        // Sets the moment that ages are counted from. It must be alive while Search runs, and it
        // ends with each round so that the next case can set its own.
        FixedAgeClock clock(UtcMoment(c.nowUtc));
        std::vector<CMatch> keys = {Key(dir, {{4, c.age}})};
        EXPECT_EQ(Column(Search(dir, keys), 5), c.names);
    }
}

TEST_F(DiskPath, NewStudiesAppearInTheNextSearch)
{
    WriteTestStudy(folder.path(), "first", "First", "1");
    // The same directory object serves both searches, so the second one must read the folder again
    // and not repeat its earlier list.
    CBrondiDir_DiskPath dir(location, &status, false);
    EXPECT_EQ(Search(dir).size(), 1u);
    WriteTestStudy(folder.path(), "second", "Second", "2");
    EXPECT_EQ(Column(Search(dir), 5), (std::vector<std::string>{"First", "Second"}));
}

// A search on a full or failing disk, stopped at each of its file steps in
// turn: a study whose saver cannot be written is still listed (without a
// saver), and every saver a row names is on disk.
TEST_F(DiskPath, SearchOnAFullDiskListsEveryStudy)
{
    // The walk takes three callables: one prepares the folder, one runs the search under the
    // failure, and one checks the outcome. The whole walk is done once for a full disk and once
    // for an input/output error.
    for (int error : {ENOSPC, EIO}) {
        std::vector<CMatch> rows;
        const long steps = fileio::testing::WalkFailures(
            error,
            [&] {
                // Empties the folder before the studies are written again. Savers left from an
                // earlier round would spare the search the very writes that are meant to fail.
                for (const auto &entry : fs::directory_iterator(folder.path()))
                    fs::remove(entry.path());
                WriteTestStudy(folder.path(), "first", "First", "1");
                WriteTestStudy(folder.path(), "second", "Second", "2");
            },
            [&] {
                CBrondiDir_DiskPath dir(location, &status, false);
                // Stored outside the callable so that the check below can look at the rows after
                // the directory is gone.
                rows = Search(dir);
            },
            [&](long n, bool) {
                EXPECT_EQ(Column(rows, 5), (std::vector<std::string>{"First", "Second"})) << "step " << n;
                // An empty saver field is accepted, because the study could be listed without one;
                // a path to a file that does not exist is not.
                for (const std::string &saver : Column(rows, 15)) {
                    EXPECT_TRUE(saver.empty() || fs::exists(saver)) << "step " << n << ": " << saver;
                }
            });
        // A walk without a single file step would have tested no failure at all.
        EXPECT_GT(steps, 0);
    }
}

TEST_F(DiskPath, AMissingFolderIsAFailureNotAnEmptyList)
{
    // The folder is never created. An empty list here would look like a location without studies,
    // so the search has to throw and name the path.
    location.m_strPath = folder.file("absent");
    CBrondiDir_DiskPath dir(location, &status, false);
    Thrown t = ThrownBy([&] { Search(dir); });
    EXPECT_EQ(t.message, "Can't search the folder " + folder.file("absent"));
}

TEST_F(DiskPath, OpenHandsOutTheFoldersOwnSaversAndMakesNoFolder)
{
    WriteTestStudy(folder.path(), "a", "Able", "1");
    WriteTestStudy(folder.path(), "b", "Baker", "2");
    TempFolder temp("disk_open");
    CSelector selector(location, false);
    std::vector<CMatch> keys, rows;
    selector.Search(1, keys, rows);
    ASSERT_EQ(rows.size(), 2u);
    // Noted before Open, so the comparison below shows that the opened path is the one the search
    // returned and not a copy elsewhere.
    const std::string saverA = rows[0].GetField(15).GetText();
    selector.Open(rows, temp.path().c_str());
    ASSERT_EQ(rows[0].GetNumStdys(), 1);
    EXPECT_EQ(rows[0].GetStdyAt(0), saverA);
    EXPECT_EQ(rows[1].GetNumStdys(), 1);
    // The folder passed to Open stays unused, because studies on disk are opened in place. For the
    // same reason opened studies may not be deleted: that would remove the location's own files.
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_FALSE(selector.CanDeleteOpened());

    // A match straight from CreateMatch has no saver in field 15. OpenOne is called on the
    // directory itself, and it must refuse before it has any path to hand out.
    CMatch blank = selector.CreateMatch();
    CString out;
    Thrown t = ThrownBy([&] { selector.GetBrondiDir()->OpenOne(blank, temp.path().c_str(), out); });
    EXPECT_EQ(t.message, "Attempt to transfer match with no saver");
    EXPECT_EQ(t.context, "CBrondiDir_DiskPath::OpenOne");
    EXPECT_EQ(t.category, "sanity check");
}

TEST_F(DiskPath, TransferCopiesEveryFileOnceAndRefusesASecondCopy)
{
    WriteTestStudy(folder.path(), "a", "Able", "1");
    TempFolder dest("disk_dest");
    CSelector selector(location, false);
    std::vector<CMatch> keys, rows;
    selector.Search(1, keys, rows);
    ASSERT_EQ(rows.size(), 1u);
    selector.Transfer(rows, dest.path().c_str());
    EXPECT_TRUE(selector.m_TransferStatus.IsFinished());
    // The study consists of its data file and its saver. Both must arrive under their old names
    // with the same content.
    const fs::path saver = rows[0].GetField(15).GetText();
    for (const fs::path &name : {fs::path("a.cth"), saver.filename()}) {
        ASSERT_TRUE(fs::exists(dest.path() / name)) << name;
        EXPECT_EQ(ReadText((dest.path() / name).string()), ReadText((folder.path() / name).string()));
    }

    // The files from the first transfer are still in the destination. The category shows that the
    // refusal comes from the check made before copying, and the status is finished after this
    // failure too, not only after success.
    Thrown again = ThrownBy([&] { selector.Transfer(rows, dest.path().c_str()); });
    EXPECT_EQ(again.message, "Can't copy study to " + dest.path().string());
    EXPECT_EQ(again.category, "Pre copy check");
    EXPECT_TRUE(selector.m_TransferStatus.IsFinished());
}

TEST_F(DiskPath, TransferFailuresNameTheirStep)
{
    WriteTestStudy(folder.path(), "a", "Able", "1");
    CBrondiDir_DiskPath dir(location, &status, false);
    std::vector<CMatch> rows = Search(dir);
    ASSERT_EQ(rows.size(), 1u);

    // The copy itself fails (no such folder): one more level names the step.
    CBrondiException *e = Caught([&] { dir.TransferOne(rows[0], folder.file("absent").c_str()); });
    ASSERT_NE(e, nullptr);
    const int levels = static_cast<int>(e->GetMessageList().GetSize());
    ASSERT_GE(levels, 2);
    EXPECT_EQ(std::string(e->GetMessageList()[levels - 1].GetString()), "Can't copy study to " + folder.file("absent"));
    EXPECT_EQ(std::string(e->GetCategoryList()[levels - 1].GetString()), "Doing the actual copy operation");
    // The caught exception belongs to the test and is released only after its lists have been
    // read.
    e->Delete();

    CMatch noSaver = dir.CreateMatch();
    EXPECT_EQ(ThrownBy([&] { dir.TransferOne(noSaver, "/tmp"); }).message, "Attempt to transfer match with no saver");
    // A real row with only its saver path replaced. It passes the test for a missing saver and
    // fails one step later, when the study is to be made from the file.
    CMatch gone = rows[0];
    CMatchValue saver = gone.GetField(15);
    saver.SetFromText(folder.file("missing.qvm"));
    gone.SetField(15, saver);
    Thrown t = ThrownBy([&] { dir.TransferOne(gone, "/tmp"); });
    // The whole path of the file that failed, and why.
    EXPECT_EQ(t.message, "Unable to make study from an existing saver\n" + folder.file("missing.qvm") + ": " +
                             SystemErrorText(ENOENT));
    EXPECT_EQ(t.category, "Sanity Check");
}

TEST_F(DiskPath, PutStudyCopiesInOnceAndTheNextSearchListsIt)
{
    TempFolder source("disk_source");
    // The test keeps ownership and passes only the bare pointer. PutStudy must leave the study
    // usable, since the same one is put a second time below.
    std::unique_ptr<CCompanionTestStdy> study(CCompanionTestStdy::MakeWithSaver(source.path().string(), "newcomer",
                                                                                "Newcomer Nan"));
    CBrondiDir_DiskPath dir(location, &status, false);
    // The folder is empty before the put, so the single row found afterwards can only be the new
    // study.
    EXPECT_TRUE(Search(dir).empty());
    dir.PutStudy(study.get());
    EXPECT_EQ(Column(Search(dir), 5), (std::vector<std::string>{"Newcomer Nan"}));
    EXPECT_EQ(ReadText(folder.file("newcomer.cth")), ReadText(source.file("newcomer.cth")));

    // The files of the first put are in the way now, so the second is refused. For a null pointer
    // the context ends in "Put", the same name that PutFile reports.
    Thrown dup = ThrownBy([&] { dir.PutStudy(study.get()); });
    EXPECT_EQ(dup.message, "Can't copy study");
    EXPECT_EQ(dup.category, "Duplicate filenames or not enough space");
    Thrown null = ThrownBy([&] { dir.PutStudy(nullptr); });
    EXPECT_EQ(null.message, "Invalid study pointer passed");
    EXPECT_EQ(null.context, "CBrondiDir_DiskPath::Put");
}

TEST_F(DiskPath, PutFileNeverOverwritesAndLeavesNothingOfAFailure)
{
    TempFolder source("disk_putfile");
    // The length is given because the text holds a zero byte: 4 + 1 + 6 + 1 = 12 bytes. Without it
    // the string would end after "%PDF", and the copy would not be tested on binary content.
    WriteText(source.file("report.pdf"), std::string("%PDF\0binary\xff", 12));
    CBrondiDir_DiskPath dir(location, &status, false);
    dir.PutFile(source.file("report.pdf").c_str());
    EXPECT_EQ(ReadText(folder.file("report.pdf")), ReadText(source.file("report.pdf")));

    fs::create_directories(source.path() / "other");
    // Same file name, other folder, other content: if the put replaced the file, the comparison
    // below would show it.
    WriteText(source.file("other/report.pdf"), "a different file");
    Thrown exists = ThrownBy([&] { dir.PutFile(source.file("other/report.pdf").c_str()); });
    EXPECT_EQ(exists.context, "CBrondiDir_DiskPath::Put");
    EXPECT_EQ(exists.category, "Copying file");
    EXPECT_EQ(ReadText(folder.file("report.pdf")), std::string("%PDF\0binary\xff", 12));

    // Two sources that cannot be copied: a file that does not exist and a folder. The reason may
    // differ, so only the category is fixed and the message just has to be non-empty.
    for (const std::string &bad : {source.file("absent.bin"), source.path().string()}) {
        Thrown t = ThrownBy([&] { dir.PutFile(bad.c_str()); });
        EXPECT_EQ(t.category, "Copying file") << bad;
        EXPECT_FALSE(t.message.empty());
    }
    // Lists everything in the location after one success and three failures. Any partial or
    // temporary file left behind would appear as an extra name.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"report.pdf"}));

    // Here the source is good and the target folder is missing; the failure is reported under the
    // same category as a bad source.
    location.m_strPath = folder.file("absent");
    CBrondiDir_DiskPath nowhere(location, &status, false);
    EXPECT_EQ(ThrownBy([&] { nowhere.PutFile(source.file("report.pdf").c_str()); }).category, "Copying file");
}
