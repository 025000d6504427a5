// The selector and the shared operations of every location kind: the kind
// table, the forwarders, the transfer loops with their progress and failure
// rules, the temporary transfer folders, and the text routines.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "CompanionTestStdy.h"
#include "FakeDir.h"
#include "FileSteps.h"
#include "LocationKinds.h"
#include "Registry.h"
#include "Selector.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "ZoneAndClock.h"
#include "LocationTestSupport.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

// Runs CSelector and the CBrondiDir base through CFakeDir, the kind registered here so that a
// selector can build it from FakeLocation(). Most tests script the outcome of each row with
// dir.onTransfer, run Transfer or Open, then read dir.folders for the destinations handed out and
// the CTransferStatus for progress. Failures are caught by ThrownBy and compared by message,
// context and category, so those texts are part of what is pinned. The last tests stage real files
// through the fetch set, to check what is left on disk when a call ends early.
REGISTER_LOCATION_KIND(kFakeConnectionType, CFakeDir)

namespace {

// Days from a date to today's local date, counted as whole UTC days between
// the two calendar dates.
std::int64_t DaysSince(int year, int month, int day)
{
    // Only the calendar date is taken from local time. Both dates then go through timegm, where
    // each day has 86400 seconds, so a daylight-saving change between them cannot make the
    // division lose a day.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    ::localtime_r(&now, &today);
    // With the time of day cleared, the difference is an exact multiple of 86400: the 14th to the
    // 16th gives 172800, hence 2.
    today.tm_hour = today.tm_min = today.tm_sec = 0;
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    return static_cast<std::int64_t>(::timegm(&today) - ::timegm(&date)) / 86400;
}

// Googletest builds a new fixture for each test, so the status, the recorded folders and the count
// of calls start fresh. The status is declared before dir because dir is given its address, and
// members are destroyed in reverse order.
class BrondiDirTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("QTX_SETTINGS_DIR", settings.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("QTX_SETTINGS_DIR"); }

    TempFolder settings{"loc_settings"};
    CTransferStatus status;
    CFakeDir dir{FakeLocation(), &status, false};
};

}  // namespace

TEST(Selector, TypesWithoutAKindAreRefused)
{
    // Numbers with no entry in the kind table, zero and a negative one among them. Their category
    // stays empty, which tells them apart from the case further down, where the type is known but
    // its kind is absent.
    for (int type : {0, 6, -253}) {
        CLocation location;
        location.m_ConnectionType.m_value = type;
        Thrown t = ThrownBy([&] { CSelector selector(location, false); });
        EXPECT_EQ(t.message, "Location specfies unknown server type") << type;
        EXPECT_EQ(t.context, "CSelector::CSelector");
        EXPECT_EQ(t.category, "");
    }
    // A type of the table whose kind is missing names it.
    const BrondiDirMaker previous = FindLocationKind(CONTYPE_BRONDI_SERVER);
    // A null maker takes the kind out of the table. The table is shared by the whole program, so
    // the earlier maker goes back right after the throw is caught and before anything is checked;
    // otherwise later tests would find the type without its kind.
    RegisterLocationKind(CONTYPE_BRONDI_SERVER, nullptr);
    CLocation service;
    service.m_ConnectionType.m_value = CONTYPE_BRONDI_SERVER;
    Thrown missing = ThrownBy([&] { CSelector selector(service, false); });
    RegisterLocationKind(CONTYPE_BRONDI_SERVER, previous);
    EXPECT_EQ(missing.message, "Location specfies unknown server type");
    EXPECT_EQ(missing.category, "No location kind for connection type 1 (Brondi Server) in this program");
    EXPECT_NE(FindLocationKind(CONTYPE_DISK_DIRECTORY), nullptr);
    EXPECT_EQ(FindLocationKind(0), nullptr);
}

TEST(Selector, ATestSelectorHoldsNoKindAndRefusesEveryForwardedOperation)
{
    // The second argument asks for a test selector: construction succeeds but no kind is made, so
    // GetBrondiDir() is null and each forwarder has to notice that itself.
    CSelector selector(FakeLocation(), true);
    EXPECT_EQ(selector.GetBrondiDir(), nullptr);
    std::vector<CMatch> rows;
    CDirCapability caps;
    // Each operation is paired with the context it must report. The arguments are only fillers,
    // since the refusal comes before a kind could use them; that is why the same rows can serve as
    // both keys and results in Search.
    const std::pair<const char *, std::function<void()>> calls[] = {
        {"CSelector::Age", [&] { selector.Age(1, 1); }},
        {"CSelector::CreateMatch", [&] { selector.CreateMatch(); }},
        {"CSelector::Delete", [&] { selector.Delete(rows); }},
        {"CSelector::GetCapabilities", [&] { selector.GetCapabilities(caps); }},
        {"CSelector::GetWindowTitle", [&] { selector.GetWindowTitle(0); }},
        {"CSelector::CanDeleteOpened", [&] { selector.CanDeleteOpened(); }},
        {"CSelector::CanDeleteRemote", [&] { selector.CanDeleteRemote(); }},
        {"CSelector::Search", [&] { selector.Search(0, rows, rows); }},
        {"CSelector::Transfer", [&] { selector.Transfer(rows, "/tmp"); }},
        {"CSelector::Open", [&] { selector.Open(rows, "/tmp"); }},
    };
    for (const auto &[where, call] : calls) {
        Thrown t = ThrownBy(call);
        EXPECT_EQ(t.context, where);
        EXPECT_EQ(t.message, "No defined BrondiDir in object");
        EXPECT_EQ(t.category, "Sanity check");
    }
}

TEST(Selector, ForwardsToTheKindOfTheConnectionType)
{
    CLocation location = FakeLocation("/x", "node1");
    CSelector selector(location, false);
    // An ASSERT, because the checks below go through this kind and would mean nothing without it.
    ASSERT_NE(dynamic_cast<CFakeDir *>(selector.GetBrondiDir()), nullptr);
    EXPECT_EQ(selector.m_TransferStatus.GetStatusText(), "IDLE");
    EXPECT_EQ(selector.GetWindowTitle(0), "Fake Level -- node1");
    EXPECT_TRUE(selector.CanDeleteOpened());
    EXPECT_FALSE(selector.CanDeleteRemote());
    EXPECT_EQ(selector.CreateMatch().GetNumFields(), 3);
}

TEST_F(BrondiDirTest, KindConstructionRefusesAnotherTypeAndANullStatus)
{
    // Each construction is wrong in one way only: first a disk type with a valid status, then a
    // proper location with a null status. So the test does not depend on which check the
    // constructor makes first.
    CLocation disk = FakeLocation();
    disk.m_ConnectionType.m_value = CONTYPE_DISK_DIRECTORY;
    EXPECT_EQ(ThrownBy([&] { CFakeDir d(disk, &status, false); }).message, "Location is not proper type");
    Thrown t = ThrownBy([&] { CFakeDir d(FakeLocation(), nullptr, false); });
    EXPECT_EQ(t.message, "NULL status object passed");
    EXPECT_EQ(t.category, "Parameter check");
}

TEST_F(BrondiDirTest, BaseBodiesRejectWhatAKindDoesNotOffer)
{
    std::vector<CMatch> rows;
    const char *unavailable = "This location does not have this function not available";
    struct Case {
        const char *where, *message, *category;
        std::function<void()> call;
    };
    // The calls written dir.CBrondiDir::... switch virtual dispatch off, so the base body runs
    // whatever CFakeDir provides. PutFile and PutStudy both report the context CBrondiDir::Put.
    // Texts are compared exactly, down to the lower-case category of TransferOne, so rewording one
    // in the library means changing it here too.
    const Case cases[] = {
        {"CBrondiDir::Age", unavailable, "Programming error", [&] { dir.Age(1, 2); }},
        {"CBrondiDir::Initialize", unavailable, "Programming error", [&] { dir.Initialize(); }},
        {"CBrondiDir::Put", unavailable, "Programming error", [&] { dir.CBrondiDir::PutFile("/etc/hostname"); }},
        {"CBrondiDir::Put", unavailable, "Programming error", [&] { dir.CBrondiDir::PutStudy(nullptr); }},
        {"CBrondiDir::Search", unavailable, "Programming error", [&] { dir.Search(0, rows, rows); }},
        {"CBrondiDir::Delete", "This location does not have this function.", "Programming error",
         [&] { dir.Delete(rows); }},
        {"CBrondiDir::TransferOne", "This method must be overriden", "programming error",
         [&] { dir.CBrondiDir::TransferOne(CMatch(), "/tmp"); }},
    };
    for (const Case &c : cases) {
        Thrown t = ThrownBy(c.call);
        EXPECT_EQ(t.context, c.where);
        EXPECT_EQ(t.message, c.message);
        EXPECT_EQ(t.category, c.category);
    }
    EXPECT_FALSE(dir.CanAge());
    EXPECT_FALSE(dir.ReservedCapability());
    EXPECT_EQ(dir.Login(), 0);
    // Both start at -1 so that the zeros checked below can only have been written by
    // GetSearchStats.
    int count = -1;
    float seconds = -1;
    dir.GetSearchStats(count, seconds);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(seconds, 0.0f);
}

TEST_F(BrondiDirTest, CreateMatchAndDumpRowFollowTheCapabilities)
{
    // The blank row takes its number of fields and their types from the kind's capabilities. An
    // unset field has two faces: GetStoredText gives "?", while DumpRow writes "<no value>".
    CMatch blank = dir.CreateMatch();
    ASSERT_EQ(blank.GetNumFields(), 3);
    EXPECT_EQ(blank.GetField(2).GetType(), FIELD_TYPE_INTEGER);
    EXPECT_FALSE(blank.GetField(0).IsSet());
    EXPECT_EQ(blank.GetField(0).GetStoredText(), "?");

    std::ostringstream out;
    dir.DumpRow(blank, out);
    EXPECT_EQ(out.str(), "1. Name [string]: <no value>\n2. Size [string]: <no value>\n"
                         "3. Count [integer]: <no value>\n");

    std::ostringstream filled;
    CMatch row = FakeRow(dir, "Doe", "12");
    // FakeRow is given only the name and the size. The count is changed in a local copy, so it
    // reaches the row only through SetField.
    CMatchValue count = row.GetField(2);
    count.SetInt(7);
    row.SetField(2, count);
    dir.DumpRow(row, filled);
    EXPECT_EQ(filled.str(), "1. Name [string]: Doe\n2. Size [string]: 12\n3. Count [integer]: 7\n");
}

TEST_F(BrondiDirTest, ParseIntTakesEveryDigitAndSaturates)
{
    // Characters that are not digits are skipped, and a minus counts even after digits: "12-3"
    // gives -123. Too large a value stops at INT_MAX, and at -INT_MAX, not INT_MIN, on the
    // negative side. The literal with \xe9 is split in two because the hex escape would otherwise
    // swallow the 3 after it.
    const std::pair<const char *, int> cases[] = {
        {"", 0}, {"1,234", 1234}, {"12-3", -123}, {"-7", -7}, {"a1b2\xe9" "3", 123}, {"abc", 0},
        {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", -INT_MAX},
    };
    for (const auto &[text, value] : cases)
        EXPECT_EQ(dir.ParseInt(text), value) << text;
}

TEST_F(BrondiDirTest, ParseDateTimeCountsDaysFromTheDigits)
{
    const std::int64_t july = DaysSince(2005, 7, 14);
    // Separators do not matter, and a time after the date is ignored. Missing parts fall back to
    // the first of January, and an empty text to the year 2000. Two digits are a year of either
    // century: "99" is 1999, "12" is 2012. A month of 13 and a day of 40 are each replaced by 1.
    const std::pair<const char *, std::int64_t> cases[] = {
        {"2005-07-14", july}, {"20050714", july}, {"2005/07/14 10:00", july},
        {"99", DaysSince(1999, 1, 1)}, {"2005-13-40", DaysSince(2005, 1, 1)}, {"", DaysSince(2000, 1, 1)},
        {"12", DaysSince(2012, 1, 1)},
    };
    for (const auto &[text, days] : cases) {
        EXPECT_EQ(dir.ParseDateTime(text), days) << text;
    }
    // Checks the helper itself: a difference taken the wrong way round would be negative.
    EXPECT_GT(july, 7000);
}

// Ages count local calendar days: beside both daylight-saving changes of a
// zone, and where the UTC date and the local date differ.  A study's date
// (the disk folder's Age key, the FTP study store's study age) is a local
// date; the FTP study store's upload date is a UTC time, written so in its
// listing.
TEST_F(BrondiDirTest, AgesCountLocalCalendarDays)
{
    struct Case {
        const char *zone;
        const char *nowUtc;  // "YYYY-MM-DD HH:MM" in UTC
        const char *localNow;  // what that is there, for the reader
        const char *studyDate;
        std::int64_t studyAge;
        const char *uploadUtc;  // the Upload Date column's text
        std::int64_t uploadAge;
    };
    // In the first row it is 00:30 on 9 March. Local midnight of 7 March was 05:00 UTC, only 47.5
    // hours earlier, so dividing elapsed time by 24 hours would give 1 where the calendar gives 2.
    // The upload at 04:59 UTC on the 7th was still 23:59 on the 6th in New York, hence 3. Uploads
    // a minute either side of local midnight pin this conversion. A study dated after the local
    // today gives -1 and is not raised to 0.
    const Case cases[] = {
        // The night after clocks went forward (8 March): a day of 23 hours.
        {"America/New_York", "2026-03-09 04:30", "9 March 00:30", "20260307", 2, "20260307-04:59", 3},
        {"America/New_York", "2026-03-09 03:30", "8 March 23:30", "2026-03-08", 0, "20260308-04:59", 1},
        // The evening after clocks went back (1 November): a day of 25 hours.
        {"America/New_York", "2026-11-02 04:30", "1 November 23:30", "20261031", 1, "20261101-03:59", 1},
        {"America/New_York", "2026-11-01 04:30", "1 November 00:30", "20261031", 1, "20261101-03:59", 1},
        // UTC+14 at 02:00: the local date is a day ahead of UTC's.
        {"Pacific/Kiritimati", "2026-06-09 12:00", "10 June 02:00", "20260610", 0, "20260609-11:55", 0},
        {"Pacific/Kiritimati", "2026-06-09 12:00", "10 June 02:00", "20260609", 1, "20260608-12:00", 1},
        {"Pacific/Kiritimati", "2026-06-09 12:00", "10 June 02:00", "20260608", 2, "20260608-09:59", 2},
        // UTC-11 at 18:00: the local date is a day behind UTC's.
        {"Pacific/Pago_Pago", "2026-06-11 05:00", "10 June 18:00", "20260610", 0, "20260611-04:00", 0},
        {"Pacific/Pago_Pago", "2026-06-11 05:00", "10 June 18:00", "20260609", 1, "20260610-05:00", 1},
        {"Pacific/Pago_Pago", "2026-06-11 05:00", "10 June 18:00", "20260611", -1, "20260610-11:00", 0},
        // A day beyond the month's end runs on into the next month.
        {"America/New_York", "2026-03-09 04:30", "9 March 00:30", "2026-02-31", 6, "20260304-05:00", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + ", " + c.localNow);
        // The zone must be in place before an age is computed, as both calls below turn the fixed
        // moment into a local date. UtcMoment itself does not depend on TZ. Both helpers end with
        // each pass, so no case sees the zone or clock of the one before.
        LocalZone zone(c.zone);
        FixedAgeClock clock(UtcMoment(c.nowUtc));
        EXPECT_EQ(dir.ParseDateTime(c.studyDate), c.studyAge) << c.studyDate;
        EXPECT_EQ(ages::DaysSinceUtcText(c.uploadUtc), c.uploadAge) << c.uploadUtc;
    }
}

TEST_F(BrondiDirTest, MyRelPathAcceptsEitherSeparatorInTheHead)
{
    // The location's path is the head that gets cut off. It matches whether the returned path uses
    // slashes or backslashes, and the rest comes back with its separators unchanged. A path
    // shorter than the head, such as "dic", is refused like one with another head.
    CFakeDir d(FakeLocation("dicom/"), &status, false);
    EXPECT_EQ(d.MyRelPath("dicom\\a\\b"), "a\\b");
    EXPECT_EQ(d.MyRelPath("dicom/a/b"), "a/b");
    Thrown t = ThrownBy([&] { d.MyRelPath("other/x"); });
    EXPECT_EQ(t.message, "Bad path returned.");
    EXPECT_EQ(t.category, "Sanity check");
    EXPECT_EQ(ThrownBy([&] { d.MyRelPath("dic"); }).message, "Bad path returned.");
}

TEST_F(BrondiDirTest, WindowTitleNamesTheLevelAndTheHost)
{
    // Without a host the title is the level's name alone, with no trailing dashes. The fake kind
    // has a single level, so level 1 is already out of range.
    EXPECT_EQ(dir.GetWindowTitle(0), "Fake Level");
    CFakeDir withHost(FakeLocation("", "pacs.local"), &status, false);
    EXPECT_EQ(withHost.GetWindowTitle(0), "Fake Level -- pacs.local");
    EXPECT_EQ(ThrownBy([&] { dir.GetWindowTitle(1); }).message, "Invalid level.");
}

TEST_F(BrondiDirTest, OfflineOnlyWhenTheSettingSaysSo)
{
    // Before the value has been written the answer is online.
    EXPECT_FALSE(dir.IsOffline());
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(win::HKEY_CURRENT_USER, kInternetSettingsKey, win::KEY_ALL_ACCESS, &key),
              win::ERROR_SUCCESS);
    win::ScopedKey hold{key};
    // Going 1, 0, 1 on the same object shows that the setting is read at each call; an answer
    // remembered from the first call would fail at the second value.
    for (win::DWORD value : {1u, 0u, 1u}) {
        win::RegSetValueEx(key, kGlobalUserOffline, win::REG_DWORD, reinterpret_cast<const win::BYTE *>(&value),
                           sizeof value);
        EXPECT_EQ(dir.IsOffline(), value != 0);
    }
}

TEST_F(BrondiDirTest, TransferOfNoRowsFinishesAtOnce)
{
    std::vector<CMatch> rows;
    // The destination need not exist when there is nothing to transfer. The status must still
    // become finished, or whoever waits on it would wait on.
    dir.Transfer(rows, "/nowhere");
    EXPECT_TRUE(status.IsFinished());
    EXPECT_TRUE(dir.folders.empty());
}

TEST_F(BrondiDirTest, TransferStopsAtANonZeroResult)
{
    std::vector<CMatch> rows = {FakeRow(dir, "a", "1"), FakeRow(dir, "b", "2"), FakeRow(dir, "c", "3")};
    // Calls count from 0, so the second row returns 5. Transfer does not throw for it: it skips
    // the third row and ends, leaving the current file at the index of the row that stopped it.
    dir.onTransfer = [](int call, const CMatch &, const char *) { return call == 1 ? 5 : 0; };
    dir.Transfer(rows, "/dest");
    EXPECT_EQ(dir.folders, (std::vector<std::string>{"/dest", "/dest"}));
    EXPECT_TRUE(status.IsFinished());
    EXPECT_EQ(status.GetCurrentFile(), 1);
    EXPECT_EQ(rows[0].GetNumStdys(), 0);  // rows are never written back
}

TEST_F(BrondiDirTest, TransferPassesAFailureOnAndStillFinishes)
{
    std::vector<CMatch> rows = {FakeRow(dir, "a", "1"), FakeRow(dir, "b", "2"), FakeRow(dir, "c", "3")};
    dir.onTransfer = [](int call, const CMatch &, const char *) -> int {
        if (call == 1)
            ThrowBrondiException("CFakeDir::TransferOne", __LINE__, "row b failed", "Copying");
        return 0;
    };
    Thrown t = ThrownBy([&] { dir.Transfer(rows, "/dest"); });
    EXPECT_EQ(t.message, "row b failed");
    EXPECT_TRUE(status.IsFinished());
    EXPECT_EQ(status.GetCurrentFile(), 1);
    EXPECT_EQ(dir.folders.size(), 2u);

    // Any other failure also finishes the transfer before it passes on.
    CTransferStatus other;
    // A second object with its own status, since the first status is already finished and could
    // not show that this failure finishes it too. The exception must keep its type on the way out.
    CFakeDir second(FakeLocation(), &other, false);
    second.onTransfer = [](int, const CMatch &, const char *) -> int { throw std::runtime_error("disk gone"); };
    EXPECT_THROW(second.Transfer(rows, "/dest"), std::runtime_error);
    EXPECT_TRUE(other.IsFinished());
}

TEST_F(BrondiDirTest, TransferAndOpenHandleNoRowOnceStopIsAsked)
{
    std::vector<CMatch> rows = {FakeRow(dir, "a", "1")};
    status.RequestStop();
    dir.Transfer(rows, "/dest");
    EXPECT_TRUE(dir.folders.empty());
    EXPECT_TRUE(status.IsFinished());

    TempFolder root("open_stop");
    CTransferStatus openStatus;
    CFakeDir opener(FakeLocation(), &openStatus, false);
    // A stop asked before Open runs (a Cancel quicker than the worker) stays asked.
    openStatus.RequestStop();
    std::vector<CMatch> one = {FakeRow(dir, "a", "1")};
    opener.Open(one, root.path().c_str());
    EXPECT_TRUE(opener.folders.empty());
    // The stop may also come with the first row.
    openStatus.Start(0);
    opener.onTransfer = [&](int, const CMatch &, const char *) {
        openStatus.RequestStop();
        return 0;
    };
    std::vector<CMatch> three = {FakeRow(dir, "a", "1"), FakeRow(dir, "b", "2"), FakeRow(dir, "c", "3")};
    opener.Open(three, root.path().c_str());
    EXPECT_EQ(opener.folders.size(), 1u);
    // The index has already moved on to the second row when the stop is noticed, so it reads 1
    // though only one row was fetched.
    EXPECT_EQ(openStatus.GetCurrentFile(), 1);
    EXPECT_FALSE(openStatus.IsFinished());  // the caller of Open sets it
}

TEST_F(BrondiDirTest, OpenTotalsTheSizeFieldsWithoutOverflow)
{
    TempFolder root("open_total");
    // The size column is text, so the total rests on parsing it: "1,000" counts as 1000 and the
    // empty size as 0, which makes 3000. The current file counts from 0 and the status text from
    // 1, hence 2 beside "3 of 3".
    std::vector<CMatch> rows = {FakeRow(dir, "a", "1,000"), FakeRow(dir, "b", "2000"), FakeRow(dir, "c", "")};
    dir.Open(rows, root.path().c_str());
    EXPECT_EQ(status.GetTotalBytes(), 3000u);
    EXPECT_EQ(status.GetFileCount(), 3);
    EXPECT_EQ(status.GetCurrentFile(), 2);
    EXPECT_EQ(status.GetSnapshot().statusText, "Transferring 3 of 3");

    // Three times 2147483647 is 6442450941, more than 32 bits hold. The total must stop at
    // UINT32_MAX; wrapping round would give 2147483645.
    std::vector<CMatch> big = {FakeRow(dir, "a", "2147483647"), FakeRow(dir, "b", "2147483647"),
                               FakeRow(dir, "c", "2147483647")};
    dir.Open(big, root.path().c_str());
    EXPECT_EQ(status.GetTotalBytes(), UINT32_MAX);
}

TEST_F(BrondiDirTest, TransferFoldersAreReusedWhenEmptyAndNumberedOtherwise)
{
    TempFolder root("xfer");
    const std::string base = root.path().string();
    EXPECT_EQ(dir.MakeTransferFolder(base.c_str()), base + "/xfer_0");
    // While its fetch runs, an empty folder is that fetch's alone (a fetch
    // left running after Ignore may not have written yet).
    EXPECT_EQ(dir.MakeTransferFolder(base.c_str()), base + "/xfer_1");
    // Release ends only the claim on the number and leaves the folder on disk. Whether the number
    // is given out again then depends on what the folder holds.
    dir.ReleaseTransferFolder(base + "/xfer_0");
    dir.ReleaseTransferFolder(base + "/xfer_1");
    // Empty (hidden entries do not count): taken again.
    std::ofstream(base + "/xfer_0/.hidden") << "x";
    EXPECT_EQ(dir.MakeTransferFolder(base.c_str()), base + "/xfer_0");
    dir.ReleaseTransferFolder(base + "/xfer_0");
    std::ofstream(base + "/xfer_0/a.dcm") << "x";
    EXPECT_EQ(dir.MakeTransferFolder(base.c_str()), base + "/xfer_1");
    dir.ReleaseTransferFolder(base + "/xfer_1");
    // A subfolder counts as content even when it is empty itself, and a plain file bearing the
    // name blocks its number, so 3 is the first one free. The slash at the end of the base must
    // not be doubled in the result.
    fs::create_directory(base + "/xfer_1/sub");
    std::ofstream(base + "/xfer_2") << "a file, not a folder";
    EXPECT_EQ(dir.MakeTransferFolder((base + "/").c_str()), base + "/xfer_3");
    dir.ReleaseTransferFolder(base + "/xfer_3");

    // The base folder has to exist already: only the numbered folder is created, never its parent.
    Thrown missing = ThrownBy([&] { dir.MakeTransferFolder((base + "/absent").c_str()); });
    EXPECT_EQ(missing.context, "CBrondiDir::OpenOne");
    EXPECT_EQ(missing.message, "Can't create the temp directory for transfer");
    EXPECT_EQ(missing.category, base + "/absent is an invalid path");
    EXPECT_EQ(ThrownBy([&] { dir.MakeTransferFolder(""); }).category, " is an invalid path");
}

TEST_F(BrondiDirTest, TooManyTransferFoldersInUse)
{
    TempFolder root("xfer_full");
    const std::string base = root.path().string();
    // Each permitted number is taken by a folder with a file in it, so none can be reused. Open
    // must then throw before it asks the kind for the row, which the empty list of folders
    // confirms.
    for (int k = 0; k < CBrondiDir::kMaxTempFolders; ++k) {
        fs::create_directory(base + "/xfer_" + std::to_string(k));
        std::ofstream(base + "/xfer_" + std::to_string(k) + "/f") << k;
    }
    std::vector<CMatch> rows = {FakeRow(dir, "a", "1")};
    Thrown t = ThrownBy([&] { dir.Open(rows, base.c_str()); });
    EXPECT_EQ(t.message, "Can't create temp directory for transfer");
    EXPECT_EQ(t.category, "Too many temp subdirs");
    EXPECT_TRUE(dir.folders.empty());
}

TEST_F(BrondiDirTest, OpenHandsBackTheSaversOfWhatEachRowBrought)
{
    // Puts the test format in place of the IFILE study class while this test runs. The destructor
    // restores the saved name even when an ASSERT leaves the test early, so later tests get the
    // real class back.
    struct TestFormat {
        const char *saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        ~TestFormat() { SetStudyClassName(STUDY_TYPE_IFILE, saved); }
    } testFormat;
    TempFolder root("open_scan");
    std::vector<CMatch> rows = {FakeRow(dir, "Ann", "1"), FakeRow(dir, "Bob", "2"), FakeRow(dir, "Cy", "3")};
    // The refused middle row does not end the call: Open goes on to the third, where Transfer
    // would have stopped.
    dir.onTransfer = [](int call, const CMatch &row, const char *folder) {
        if (call == 1)
            return 1;  // nothing came: the row keeps no references
        const std::string name = row.GetField(0).GetText();
        CCompanionTestStdy::WriteFiles(std::string(folder) + "/" + name + ".cth", name + ".raw", name, "ID" + name,
                                       "Rest", 2, 1, "data");
        return 0;
    };
    dir.Open(rows, root.path().c_str());

    const std::string base = root.path().string();
    // Row 1 left xfer_1 empty, so row 2 takes it again.
    EXPECT_EQ(dir.folders, (std::vector<std::string>{base + "/xfer_0", base + "/xfer_1", base + "/xfer_1"}));
    ASSERT_EQ(rows[0].GetNumStdys(), 1);
    EXPECT_EQ(rows[1].GetNumStdys(), 0);
    ASSERT_EQ(rows[2].GetNumStdys(), 1);
    for (int r : {0, 2}) {
        const std::string saver = rows[static_cast<std::size_t>(r)].GetStdyAt(0);
        // Rows 0 and 2 sit in xfer_0 and xfer_1, which r / 2 gives.
        EXPECT_EQ(fs::path(saver).parent_path(), fs::path(base + "/xfer_" + std::to_string(r / 2)));
        EXPECT_EQ(fs::path(saver).extension(), ".qvm");
        // The reference makes the row's study again.
        auto *reader = new CStudySaver;
        // On success the study takes over the reader, so deleting the reader here is right only
        // when no study was made; doing it in both cases would free it twice.
        std::unique_ptr<CPtStdy> study(reader->MakeStudy(saver.c_str(), ""));
        if (!study)
            delete reader;
        ASSERT_NE(study, nullptr);
        StudyInfo info{};
        study->GetStdyInfo(&info);
        EXPECT_EQ(std::string(info.patientName), r == 0 ? "Ann" : "Cy");
    }
}

namespace {

// Stages one file for the row into the running fetch, as a kind's download does.
std::string FileText(const std::string &path)
{
    // A file that cannot be opened reads as an empty text, which then fails the comparison with
    // the expected contents.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void StageRowFile(CFakeDir &dir, const std::string &folder, const std::string &name)
{
    std::string work;
    // The bytes go into a work file kept by the running fetch, and the final name appears only
    // once the fetch is completed. The file's content is its own name, so a reader can tell whose
    // bytes arrived.
    const int fd = dir.FetchSet().CreateWorkFile(folder + "/" + name, 0644, &work);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, name.data(), name.size()), static_cast<ssize_t>(name.size()));
    ::close(fd);
}

}  // namespace

// What one call fetches takes its names only when the whole call succeeded:
// a row failing, or a stop, part way leaves nothing in the destination, not
// even a work file.
TEST_F(BrondiDirTest, ATransferNamesWhatItFetchedOnlyWhenEveryRowArrived)
{
    TempFolder dest("staged_dest");
    const std::string folder = dest.path().string();
    std::vector<CMatch> rows = {FakeRow(dir, "a", "1"), FakeRow(dir, "b", "2"), FakeRow(dir, "c", "3")};
    enum class End { Whole, Failure, Stop, Refused };
    // Whole comes last because its files stay in the shared destination, where they would fail the
    // emptiness checks of the other endings.
    for (End end : {End::Failure, End::Stop, End::Refused, End::Whole}) {
        SCOPED_TRACE(static_cast<int>(end));
        // Clears the stop left by the Stop round, without which the rounds after it would handle
        // no row.
        status.Start(0);
        dir.onTransfer = [&](int call, const CMatch &row, const char *to) -> int {
            StageRowFile(dir, to, row.GetField(0).GetText() + ".img");
            // The call number keeps growing over the rounds, so its remainder by 3 picks the third
            // row in each. By then all three files are staged, the failing row's own included, so
            // the call has the most to undo.
            if (call % 3 == 2 && end == End::Failure)
                ThrowBrondiException("CFakeDir::TransferOne", __LINE__, "No space left on device", "Copying");
            if (call % 3 == 2 && end == End::Stop)
                status.RequestStop();
            return call % 3 == 2 && end == End::Refused ? 1 : 0;
        };
        dir.folders.clear();
        if (end == End::Failure)
            EXPECT_EQ(ThrownBy([&] { dir.Transfer(rows, folder.c_str()); }).message, "No space left on device");
        else
            dir.Transfer(rows, folder.c_str());
        EXPECT_EQ(dir.folders.size(), 3u);
        EXPECT_TRUE(status.IsFinished());
        if (end == End::Whole)
            EXPECT_EQ(FilesBelow(folder), (std::vector<std::string>{"a.img", "b.img", "c.img"}));
        else
            EXPECT_TRUE(FilesBelow(folder).empty()) << FilesBelow(folder).front();
    }
}

// The open road's fetch into an "xfer_" folder: a row that fails leaves
// neither files nor its folder; the next row's study arrives whole.
TEST_F(BrondiDirTest, AFailedOpenRowLeavesNothingInTheTransferFolders)
{
    TempFolder root("staged_open");
    const std::string base = root.path().string();
    std::vector<CMatch> rows = {FakeRow(dir, "a", "1"), FakeRow(dir, "b", "2")};
    dir.onTransfer = [&](int call, const CMatch &row, const char *to) -> int {
        StageRowFile(dir, to, row.GetField(0).GetText() + ".img");
        // Calls are counted across both Opens: only the very first fails, and the second Open
        // starts at call 1 with the same script and succeeds.
        if (call == 0)
            throw std::runtime_error("link lost");
        return 0;
    };
    EXPECT_THROW(dir.Open(rows, base.c_str()), std::runtime_error);
    EXPECT_TRUE(FilesBelow(base).empty());
    EXPECT_FALSE(fs::exists(base + "/xfer_0"));
    // Row a gets xfer_0 again, which shows that the failed fetch gave up its claim on the number
    // as well as removing the folder.
    dir.Open(rows, base.c_str());
    EXPECT_EQ(FileText(base + "/xfer_0/a.img"), "a.img");
    EXPECT_EQ(FileText(base + "/xfer_1/b.img"), "b.img");
    for (const std::string &name : FilesBelow(base))
        EXPECT_FALSE(fileio::IsWritersWorkFile(fs::path(name).filename().string())) << name;
}
