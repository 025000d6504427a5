// The key/value settings file: the exact line format, reading of untidy
// files, windowed reading, and writes that never lose the old file.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "BrondiException.h"
#include "FaultWalk.h"
#include "KeyValueFile.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {

// The numbers count up from 1 and appear in expected texts, such as 9 for kText in "Key 9, [study
// name]" and 11 for kMark in "Null 11 begin of series". A new code therefore belongs at the end.
enum { kInt = 1, kBool, kCRect, kCSize, kFloat, kList, kPoint, kRect, kText, kEnum, kMark, kLongName, kMatrix };

// Each row gives a code, a value type and the name as it stands in the file. No length is passed
// along with the table, so the closing row has to stay last. Type 1000 is not one of the built-in
// types, and its values reach the record through DoItemUser.
const KeyTableRow kTable[] = {
    {0, -100, "Undefined key"},
    {KVF_KEY_HEADER, 0, "test settings file"},
    {KVF_KEY_END, 0, "end of test settings"},
    {kInt, KVF_TYPE_INT, "hdrsize"},
    {kBool, KVF_TYPE_BOOL, "is gated"},
    {kCRect, KVF_TYPE_CRECT, "window rect"},
    {kCSize, KVF_TYPE_CSIZE, "window size"},
    {kFloat, KVF_TYPE_FLOAT, "zoom factor"},
    {kList, KVF_TYPE_ILIST, "slice list"},
    {kPoint, KVF_TYPE_POINT, "origin"},
    {kRect, KVF_TYPE_RECT, "clip rect"},
    {kText, KVF_TYPE_TEXT, "study name"},
    {kEnum, 1000, "connection type"},
    {kMark, KVF_TYPE_NULL, "begin of series"},
    {kLongName, KVF_TYPE_TEXT, "a key name that is forty characters long"},
    {kMatrix, KVF_TYPE_INT, "Matrix Size [1]"},
    {KVF_KEY_TABLE_END, 0, "None"},
};

// The closing row marks the end of the list, and its code is also what FindKeyCode returns for a
// name that is not there.
const enumLookUpStruct kConnections[] = {{0, "Local"}, {1, "FTP"}, {2, "DICOM"}, {KVF_KEY_TABLE_END, nullptr}};

// A record with one item of every type; it logs every handler call.
class TestRecord : public CKeyValueFile {
public:
    // The table may be set once per object. A second call throws, as WriterRefusesBadItems checks,
    // so a class derived from this one must not set it again.
    TestRecord() { SetKeyTable(kTable); }

    std::int32_t size = 0, matrix = 0, point = 0, rectFirst = 0, rectSecond = 0;
    bool gated = false;
    CRect window;
    CSize extent;
    float zoom = 0;
    std::vector<std::int32_t> slices;
    std::string name, longValue;
    // -1 matches no row of kConnections, so a value that was never read can be told from "Local",
    // which is 0.
    int connection = -1;
    std::vector<std::string> log;
    // Makes WriteUserData throw after some items have been written, which leaves a half-written
    // file to deal with.
    bool throwInWrite = false;

    // WriteAll calls this, and the lines come out in the order of these calls. The header line is
    // written before it by the base class, but the end key has to be written here, last. The slice
    // list, clip rectangle and matrix size are not written; they occur only in files that the
    // reading tests make by hand.
    void WriteUserData() override
    {
        NewKeyInt(kInt, size);
        NewKeyBool(kBool, gated);
        NewKeyCRect(kCRect, window);
        NewKeyCSize(kCSize, extent.cx, extent.cy);
        NewKeyFloat(kFloat, zoom);
        NewKeyPoint(kPoint, point);
        if (throwInWrite)
            ThrowBrondiException("TestRecord::WriteUserData", __LINE__, "stop", "Sanity check");
        NewKeyText(kText, name.c_str());
        NewKeyEnumType(kEnum, kConnections, connection);
        // A null text writes the key with an empty value, which is how a pure marker line is made.
        NewKeyText(kMark, nullptr);
        NewKeyText(kLongName, longValue.c_str());
        NewKeyText(KVF_KEY_END, nullptr);
    }
    // A caller layer that adds its own context level.
    void Save()
    {
        // An exception passing through gains one more context and message and then travels on. The
        // failing-write tests look for this level behind the ones from the library.
        WithBrondiContext("TestRecord::Save", __LINE__, "Saving the test record failed.", "Saving",
                          [&] { WriteAll(); });
    }
    // Comes before the header is checked, so it is logged even for a file that is then rejected.
    void BeginRead() override { log.push_back("BeginRead"); }
    void DoItemNull(int code, const char *n) override { log.push_back("Null " + std::to_string(code) + " " + n); }
    // Two keys of integer type share this handler, so the code decides: kMatrix goes to matrix and
    // other integer keys go to size.
    void DoItemInt(int code, const char *, std::int32_t v) override
    {
        (code == kMatrix ? matrix : size) = v;
        log.push_back("Int " + std::to_string(v));
    }
    void DoItemBool(int, const char *, bool v) override
    {
        gated = v;
        log.push_back(v ? "Bool true" : "Bool false");
    }
    void DoItemCRect(int, const char *, const CRect *r) override { window = *r; log.push_back("CRect"); }
    void DoItemCSize(int, const char *, const CSize *s) override { extent = *s; log.push_back("CSize"); }
    void DoItemFloat(int, const char *, float v) override { zoom = v; log.push_back("Float"); }
    // The numbers arrive as a pointer and a count. They are copied, so the record does not depend
    // on the reader's memory.
    void DoItemIList(int, const char *, const std::int32_t *v, int n) override
    {
        slices.assign(v, v + n);
        log.push_back("IList " + std::to_string(n));
    }
    void DoItemPoint(int, const char *, std::int32_t v) override { point = v; log.push_back("Point"); }
    // The four numbers arrive as two packed points, the first pair in a and the second in b.
    void DoItemRect(int, const char *, std::int32_t a, std::int32_t b) override
    {
        rectFirst = a;
        rectSecond = b;
        log.push_back("Rect");
    }
    void DoItemText(int code, const char *, const char *t) override
    {
        (code == kLongName ? longValue : name) = t;
        log.push_back(std::string("Text ") + t);
    }
    // The text is looked up in kConnections: "DICOM" gives 2, and a name that is not listed gives
    // KVF_KEY_TABLE_END.
    void DoItemUser(int, const char *, const char *t) override
    {
        connection = FindKeyCode(kConnections, t);
        log.push_back(std::string("User ") + t);
    }
    void DoItemUnknown(int code, const char *key, const char *value) override
    {
        // The brackets make an empty key or value visible in the log.
        log.push_back("Unknown " + std::to_string(code) + " [" + key + "] [" + value + "]");
    }
    using CKeyValueFile::SetReadWindowSize;
};

std::string ReadBytes(const std::string &path)
{
    // Binary mode keeps carriage returns as they are, which the byte-for-byte comparisons rely on.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string &path, const std::string &bytes)
{
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before a reader opens it. A file already there is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The record every writing test uses, and the file it must give, spelled out by hand.
void FillRecord(TestRecord &r)
{
    r.size = 512;
    r.gated = true;
    // Left 1, top 2, right 3 and bottom 4. The file holds them as top, bottom, left, right, hence
    // "2, 4, 1, 3" in the expected text.
    r.window = CRect(1, 2, 3, 4);
    r.extent = CSize(640, 480);
    r.zoom = 1.5f;
    // Both coordinates share one 32-bit number. The negative one shows that the sign survives
    // packing and unpacking.
    r.point = CKeyValueFile::PackPoint(-3, 7);
    r.name = "Rest SPECT";
    r.connection = 2;
    r.longValue = "long value";
}

// Keys are set flush right in 32 columns; the forty-character key is longer and stands unpadded
// and uncut. A line with no value still has the blank after ":=", and every line ends in CR LF.
const std::string kExpectedFile =
    "              test settings file := \r\n"
    "                         hdrsize := 512\r\n"
    "                        is gated := true\r\n"
    "                     window rect := 2, 4, 1, 3\r\n"
    "                     window size := 640, 480\r\n"
    "                     zoom factor := 1.500000\r\n"
    "                          origin := -3, 7\r\n"
    "                      study name := Rest SPECT\r\n"
    "                 connection type := DICOM\r\n"
    "                 begin of series := \r\n"
    "a key name that is forty characters long := long value\r\n"
    "            end of test settings := \r\n";

// This header has neither padding nor the blank after ":=", so the reading tests also show that
// the reader does not insist on the writer's layout.
std::string Header() { return "test settings file :=\r\n"; }

const CBrondiException *AsBrondi(CException *e) { return dynamic_cast<CBrondiException *>(e); }

}  // namespace

TEST(KeyValueFile, WritesEveryItemTypeByteForByte)
{
    TempFolder dir("kvf");
    TestRecord r;
    FillRecord(r);
    // Create fixes the name; the contents come with WriteAll.
    r.Create(dir.file("all.set").c_str());
    r.WriteAll();
    EXPECT_EQ(ReadBytes(dir.file("all.set")), kExpectedFile);
    EXPECT_FALSE(r.IsOpen());

    // A second record does the reading, so the values below can only have come from the file.
    TestRecord back;
    ASSERT_TRUE(back.ReadFromFile(dir.file("all.set").c_str()));
    EXPECT_EQ(back.size, 512);
    EXPECT_TRUE(back.gated);
    EXPECT_EQ(back.window, CRect(1, 2, 3, 4));
    EXPECT_EQ(back.extent, CSize(640, 480));
    EXPECT_FLOAT_EQ(back.zoom, 1.5f);
    EXPECT_EQ(back.point, CKeyValueFile::PackPoint(-3, 7));
    EXPECT_EQ(back.name, "Rest SPECT");
    EXPECT_EQ(back.connection, 2);
    EXPECT_EQ(back.longValue, "long value");
    EXPECT_EQ(back.log.front(), "BeginRead");
    EXPECT_NE(std::find(back.log.begin(), back.log.end(), "Null 11 begin of series"), back.log.end());
}

TEST(KeyValueFile, ReadsUntidyFiles)
{
    TempFolder dir("kvf");
    std::string overlong(300, 'v');
    // The mark positions show where the cut falls. Of 300 characters, 0 to 253 are kept and the
    // last one follows, so A at 253 stays, B at 254 is lost and Z ends up at index 254.
    overlong[253] = 'A';
    overlong[254] = 'B';
    overlong.back() = 'Z';
    const std::string text = Header()
        + "   MATRIX   SIZE   [1]    := 64\n"          // capitals and extra blanks, LF only
        + "!hdrsize := 128\r\n"                        // '!' before the key
        + "study name :=   Stress    first   pass   \r\n"
        + "slice list := 1, 2 three 4\r\n"
        + "clip rect := 1 2 3 4\r\n"
        + "no such key := anything\r\n"
        + "x := 5\r\n"                                 // a one-character key is a key the table lacks
        + "\r\n\r\n   \r\n"
        + "is gated := TRUE\r\n"
        + "a key name that is forty characters long := " + overlong + "\r\n"
        + "end of test settings :=\r\n"
        + "hdrsize := 999\r\n";                        // after the end key: not read
    WriteBytes(dir.file("untidy.set"), text);
    TestRecord r;
    ASSERT_TRUE(r.ReadFromFile(dir.file("untidy.set").c_str()));
    // Key names are compared without regard to case or the number of blanks.
    EXPECT_EQ(r.matrix, 64);
    // 128 and not 999: reading stops at the end key.
    EXPECT_EQ(r.size, 128);
    // Runs of blanks inside a value shrink to one, and blanks at both ends are dropped.
    EXPECT_EQ(r.name, "Stress first pass");
    // The list ends at the first word that is no number, so the 4 behind "three" is lost.
    EXPECT_EQ(r.slices, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(r.rectFirst, CKeyValueFile::PackPoint(1, 2));
    EXPECT_EQ(r.rectSecond, CKeyValueFile::PackPoint(3, 4));
    EXPECT_TRUE(r.gated);
    ASSERT_EQ(r.longValue.size(), 255u);
    EXPECT_EQ(r.longValue.substr(252), "vAZ");  // the first 254 characters and the last
    // A key the table lacks is not an error. It reaches the handler with its name but with an
    // empty value, so "anything" is not passed on.
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), "Unknown -100 [no such key] []"), r.log.end());
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), "Unknown -100 [x] []"), r.log.end());
}

TEST(KeyValueFile, NumberListsAndRectanglesFollowTheirRules)
{
    TempFolder dir("kvf");
    struct Case { std::string line; std::function<void(const TestRecord &)> check; };
    // The types treat a bad number differently. The window rectangle stops there and keeps what
    // came before, so 10 stays as top. The window size goes on, so "a, 9" gives 0 and 9. A point
    // or a clip rectangle becomes zero as a whole, even where the first numbers were good.
    const Case cases[] = {
        {"window rect := 10, x, 30, 40", [](const TestRecord &r) { EXPECT_EQ(r.window, CRect(0, 10, 0, 0)); }},
        {"window size := 7", [](const TestRecord &r) { EXPECT_EQ(r.extent, CSize(7, 0)); }},
        {"window size := a, 9", [](const TestRecord &r) { EXPECT_EQ(r.extent, CSize(0, 9)); }},
        {"origin := 5 y", [](const TestRecord &r) { EXPECT_EQ(r.point, 0); }},
        {"origin := -1,\t-2", [](const TestRecord &r) { EXPECT_EQ(r.point, CKeyValueFile::PackPoint(-1, -2)); }},
        {"clip rect := 1 2 z 4", [](const TestRecord &r) { EXPECT_EQ(r.rectFirst, 0); EXPECT_EQ(r.rectSecond, 0); }},
        {"hdrsize := junk", [](const TestRecord &r) { EXPECT_EQ(r.size, 0); }},
        {"zoom factor := 2.25", [](const TestRecord &r) { EXPECT_FLOAT_EQ(r.zoom, 2.25f); }},
        {"is gated := False", [](const TestRecord &r) { EXPECT_FALSE(r.gated); }},
    };
    for (const Case &c : cases) {
        WriteBytes(dir.file("n.set"), Header() + c.line + "\r\n");
        TestRecord r;
        // The starting values differ from the expected ones, so "junk" giving 0 and "False" giving
        // false prove that the handlers were called.
        r.size = -1;
        r.gated = true;
        r.SetFileName(dir.file("n.set").c_str());
        ASSERT_TRUE(r.ReadAll()) << c.line;
        SCOPED_TRACE(c.line);
        c.check(r);
    }
}

TEST(KeyValueFile, FilesWithoutHeaderDispatchNothing)
{
    TempFolder dir("kvf");
    // An empty file, a blank line before the header, and another key before the header. The header
    // must be the very first line, so even a correct one further down does not help.
    for (const std::string &text : {std::string(), "\r\n" + Header() + "hdrsize := 1\r\n",
                                    std::string("hdrsize := 1\r\n") + Header()}) {
        WriteBytes(dir.file("h.set"), text);
        TestRecord r;
        r.SetFileName(dir.file("h.set").c_str());
        EXPECT_FALSE(r.ReadAll());
        // No item may reach the record from a file of another kind, although the second text holds
        // a valid "hdrsize" line.
        EXPECT_EQ(r.log, std::vector<std::string>{"BeginRead"});
    }
}

TEST(KeyValueFile, ReadFailuresAreTheLibrarysException)
{
    TempFolder dir("kvf");
    struct Case { std::string body; const char *message, *category; };
    // 5000 digits cannot fit into the window of 1024 set below. The line is refused, not cut.
    const Case cases[] = {
        {"is gated := yes\r\n", "Illegal boolean value.", "Data validation"},
        {"hdrsize := " + std::string(5000, '1') + "\r\n", "Line longer than the read window.", "Format check"},
    };
    for (const Case &c : cases) {
        WriteBytes(dir.file("bad.set"), Header() + c.body);
        TestRecord r;
        r.SetReadWindowSize(1024);
        r.SetFileName(dir.file("bad.set").c_str());
        try {
            r.ReadAll();
            // Reached only if nothing was thrown.
            ADD_FAILURE() << c.message;
        } catch (CBrondiException *e) {
            EXPECT_STREQ(e->GetMessageList()[0], c.message);
            EXPECT_STREQ(e->GetCategoryList()[0], c.category);
            e->Delete();
        }
        // The file is closed on the failing path too, so the same object can be used again.
        EXPECT_FALSE(r.IsOpen());
        // ReadFromFile meets the same failure but answers false, while ReadAll throws. Callers
        // pick the one whose failures they can handle.
        EXPECT_FALSE(r.ReadFromFile(dir.file("bad.set").c_str()));
    }
    TestRecord missing;
    missing.SetFileName(dir.file("missing.set").c_str());
    try {
        missing.ReadAll();
        ADD_FAILURE();
    } catch (CBrondiException *e) {
        // The message text joins the messages and puts "--" behind each of them, the last one
        // included.
        EXPECT_STREQ(e->GetMessageText(), "Can't open file.--");
        e->Delete();
    }
}

TEST(KeyValueFile, WindowedReadingMatchesWholeReading)
{
    TempFolder dir("kvf");
    std::string text = Header();
    // Every third line is a list and the others are texts; odd numbers end in LF and even ones in
    // CR LF. Window borders thus fall on both kinds of line and both line ends.
    for (int i = 0; i < 300; ++i)
        text += (i % 3 ? "study name := name number " : "slice list := ") + std::to_string(i) + (i % 2 ? "\n" : "\r\n");
    text += "hdrsize := 77";  // last line without line end
    WriteBytes(dir.file("w.set"), text);
    TestRecord whole;
    ASSERT_TRUE(whole.ReadFromFile(dir.file("w.set").c_str()));
    EXPECT_EQ(whole.size, 77);
    // The longest line, "study name := name number 298" with CR LF, takes 31 bytes, so the
    // smallest window just holds it. The odd sizes move the borders to ever different places
    // within the lines.
    for (size_t window : {32u, 41u, 64u, 97u}) {
        TestRecord part;
        part.SetReadWindowSize(window);
        ASSERT_TRUE(part.ReadFromFile(dir.file("w.set").c_str())) << window;
        // The logs hold the handler calls in order, so a line lost, doubled or split at a window
        // border would make them differ.
        EXPECT_EQ(part.log, whole.log) << window;
    }
}

TEST(KeyValueFile, ReadOnlyFilesCanBeRead)
{
    TempFolder dir("kvf");
    WriteBytes(dir.file("ro.set"), kExpectedFile);
    ::chmod(dir.file("ro.set").c_str(), 0444);
    // The child runs without root's rights, for which mode 0444 would mean nothing. Reading fails
    // here if the file is opened for writing as well.
    int rc = RunInChild(
        [&] {
            TestRecord r;
            return r.ReadFromFile(dir.file("ro.set").c_str()) && r.size == 512 ? 0 : 1;
        },
        true);
    EXPECT_EQ(rc, 0);
}

TEST(KeyValueFile, FailedWritesKeepTheOldFile)
{
    TempFolder dir("kvf");
    const std::string target = dir.file("keep.set");
    const std::string old = Header() + "hdrsize := 1\r\nend of test settings :=\r\n";

    // A folder that cannot be written to.
    WriteBytes(target, old);
    ::chmod(dir.path().c_str(), 0555);
    // Mode 0555 forbids new entries in the folder, so the write fails before the old file is
    // touched. The child returns 0 for the right exception, 1 if none came and 2 if its texts are
    // wrong.
    int rc = RunInChild(
        [&] {
            TestRecord r;
            FillRecord(r);
            r.Create(target.c_str());
            try {
                r.Save();
            } catch (CBrondiException *e) {
                // The lists run from the inside out: entry 0 comes from the place that failed and
                // entry 1 from Save.
                bool ok = e->GetContextList().GetSize() == 2
                          && e->GetContextList()[0].Find("CKeyValueFile::WriteAll::") == 0
                          && e->GetContextList()[1].Find("TestRecord::Save::") == 0
                          && e->GetMessageList()[0].Find("Access denied") == 0
                          && e->GetMessageList()[1] == "Saving the test record failed.";
                return ok ? 0 : 2;
            }
            return 1;
        },
        true);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadBytes(target), old);

    // A full disk: the file-size limit makes the write fail part-way.
    rc = RunInChild([&] {
        // Going over the limit raises SIGXFSZ, which would end the child. Ignored, it lets the
        // write call fail with an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // The record needs more than 100 bytes, so the limit is hit part-way through. It is set in
        // the child, where it cannot affect the other tests.
        rlimit limit{100, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        TestRecord r;
        FillRecord(r);
        r.Create(target.c_str());
        try {
            r.Save();
        } catch (CBrondiException *e) {
            // Three levels this time, since the failure starts in NewKeyPriv while an item is
            // being written. The list has the innermost first, whereas GetMessageText puts the
            // outermost first.
            const CStringArray &where = e->GetContextList();
            bool ok = where.GetSize() == 3 && where[0].Find("CKeyValueFile::NewKeyPriv::") == 0
                      && where[1].Find("CKeyValueFile::WriteAll::") == 0
                      && e->GetMessageList()[0].Find("Disk full") == 0
                      && e->GetMessageText().Find("Saving the test record failed.--Writing the settings file failed.--Disk full") == 0;
            return ok ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ReadBytes(target), old);
    // The old file must be the only entry left, so the half-written temporary file has been
    // removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary file left behind";
}

TEST(KeyValueFile, AFailureInsideWriteUserDataIsReported)
{
    TempFolder dir("kvf");
    const std::string target = dir.file("keep.set");
    WriteBytes(target, kExpectedFile);
    TestRecord r;
    r.throwInWrite = true;
    r.Create(target.c_str());
    try {
        r.WriteAll();
        ADD_FAILURE();
    } catch (CBrondiException *e) {
        // The message thrown by the record and the one WriteAll adds around it. Save is not used
        // here, so there is no third.
        EXPECT_EQ(e->GetMessageList().GetSize(), 2);
        EXPECT_STREQ(e->GetMessageText(), "Writing the settings file failed.--stop--");
        e->Delete();
    }
    EXPECT_EQ(ReadBytes(target), kExpectedFile);
    // Cleaning up must also work when the record's own code throws, not just when the disk fails.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(KeyValueFile, NumberedFilesAreCreatedExclusively)
{
    TempFolder dir("kvf");
    const std::string base = dir.file("Location");
    // Number 00 is taken, so the search has to go on to 01 and leave this file alone.
    WriteBytes(base + "_00.loc", "precious");
    TestRecord r;
    FillRecord(r);
    r.CreateNumberedFile(base.c_str(), "loc");
    EXPECT_EQ(std::string(r.GetFileName()), base + "_01.loc");
    EXPECT_EQ(ReadBytes(base + "_00.loc"), "precious");
    r.WriteAll();
    EXPECT_EQ(ReadBytes(base + "_01.loc"), kExpectedFile);

    // Numbers 02 to 99 are filled with empty files. With 00 and 01 already there, no two-digit
    // number is free.
    for (int n = 2; n < 100; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "_%02d.loc", n);
        WriteBytes(base + name, "");
    }
    TestRecord third;
    third.CreateNumberedFile(base.c_str(), "loc");
    // Two digits are the least width and not a limit, so the search goes on with _100.
    EXPECT_EQ(std::string(third.GetFileName()), base + "_100.loc");

    // Only the name is cut to 64 characters; the folder stays.
    TestRecord longName;
    longName.CreateNumberedFile(dir.file(std::string(80, 'n')).c_str(), "loc");
    EXPECT_EQ(std::string(longName.GetFileName()), dir.file(std::string(64, 'n') + "_00.loc"));
}

TEST(KeyValueFile, ANumberedNameIsTakenOnlyByTheWholeRecordInEveryKindOfFolder)
{
    // Each way a folder gives names: its own no-replace rename, link and
    // unlink, or a claim and a rename over it (no hard links either).
    for (const fileio::testing::RenameWay way : fileio::testing::kRenameWays) {
        SCOPED_TRACE(fileio::testing::RenameKind(way));
        // The chosen way holds for one pass of the loop, since the scope object ends with it.
        const fileio::testing::RenameWayScope renames(way);
        TempFolder dir("kvf");
        const std::string base = dir.file("Location");
        // Counts afresh on each call and includes whatever lies in the folder, so a leftover
        // temporary file would show.
        auto entries = [&] { return std::distance(std::filesystem::directory_iterator(dir.path()), {}); };

        // Choosing the name makes no file: a writer that dies before it has
        // written the record leaves nothing under a record's name.
        TestRecord r;
        FillRecord(r);
        r.CreateNumberedFile(base.c_str(), "loc");
        EXPECT_EQ(std::string(r.GetFileName()), base + "_00.loc");
        EXPECT_EQ(entries(), 0);

        // Another writer takes the chosen name meanwhile: the record goes to the
        // next free number and the other file is not touched.
        WriteBytes(base + "_00.loc", "taken meanwhile");
        r.WriteAll();
        // WriteAll may change the name that CreateNumberedFile chose, so the name to pass on has
        // to be asked for after writing.
        EXPECT_EQ(std::string(r.GetFileName()), base + "_01.loc");
        EXPECT_EQ(ReadBytes(base + "_00.loc"), "taken meanwhile");
        EXPECT_EQ(ReadBytes(base + "_01.loc"), kExpectedFile);
        EXPECT_EQ(entries(), 2);

        // A numbered write that fails leaves no file and keeps the name it chose.
        TestRecord failing;
        failing.throwInWrite = true;
        failing.CreateNumberedFile(base.c_str(), "loc");
        bool threw = false;
        try {
            failing.WriteAll();
        } catch (CBrondiException *e) {
            threw = true;
            e->Delete();
        }
        EXPECT_TRUE(threw);
        // 00 and 01 are both taken by now, so 02 was chosen. It is kept although no such file was
        // made.
        EXPECT_EQ(std::string(failing.GetFileName()), base + "_02.loc");
        EXPECT_EQ(entries(), 2);
    }
}

TEST(KeyValueFile, WriterRefusesBadItems)
{
    TempFolder dir("kvf");
    // Lets each case supply its own body for WriteUserData, so a bad item is tried in the middle
    // of a real WriteAll.
    struct BadWriter : TestRecord {
        std::function<void(BadWriter &)> write;
        void WriteUserData() override { write(*this); }
    };
    struct Case { std::function<void(BadWriter &)> write; const char *message; };
    // 256 characters are one more than a value may have. kText has a text type in the table, so
    // writing an integer under it is refused. 4711 is no code of the table, and 9 is no value of
    // kConnections.
    const Case cases[] = {
        {[](BadWriter &w) { w.NewKeyText(kText, "two\r\nlines"); }, "Value holds a line end."},
        {[](BadWriter &w) { w.NewKeyText(kText, std::string(256, 'x').c_str()); }, "Value longer than 255 characters."},
        {[](BadWriter &w) { w.NewKeyInt(kText, 1); }, "Key 9, [study name]: invalid data type."},
        {[](BadWriter &w) { w.NewKeyInt(4711, 1); }, "Unknown key code."},
        {[](BadWriter &w) { w.NewKeyEnumType(kEnum, kConnections, 9); }, "Unknown enum value"},
    };
    for (const Case &c : cases) {
        BadWriter w;
        w.write = c.write;
        w.Create(dir.file("bad.set").c_str());
        try {
            w.WriteAll();
            ADD_FAILURE() << c.message;
        } catch (CBrondiException *e) {
            EXPECT_STREQ(e->GetMessageList()[0], c.message);
            e->Delete();
        }
    }
    // All the cases used this name, so none of the refused writes left a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("bad.set")));

    TestRecord twice;
    try {
        // The constructor has already set the table, so this second call must throw.
        twice.SetKeyTable(kTable);
        ADD_FAILURE();
    } catch (CBrondiException *e) {
        EXPECT_STREQ(e->GetCategoryText(), "Programming error--");
        e->Delete();
    }
    CKeyValueFile base;
    try {
        // The base class has no use for a list, so its handler throws and names the key. A record
        // that reads such a key has to override the handler.
        base.DoItemIList(1, "slices", nullptr, 0);
        ADD_FAILURE();
    } catch (CBrondiException *e) {
        EXPECT_STREQ(e->GetMessageList()[0], "CKeyValueFile::DoIList needed for key [slices] but not overridden");
        e->Delete();
    }
    // Names are compared without case, so "ftp" finds "FTP".
    EXPECT_EQ(CKeyValueFile::FindKeyCode(kConnections, "ftp"), 1);
    EXPECT_EQ(CKeyValueFile::FindKeyCode(kConnections, "http"), KVF_KEY_TABLE_END);
}

TEST(KeyValueFile, IsCreatableByName)
{
    // The class is found by its name as text, which works only while it is registered with the
    // runtime class list.
    const CRuntimeClass *rc = CRuntimeClass::FromName("CKeyValueFile");
    ASSERT_NE(rc, nullptr);
    EXPECT_EQ(rc->m_wSchema, 100u);
    // The object comes from the heap and belongs to the caller, hence the delete below.
    CObject *object = rc->CreateObject();
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CKeyValueFile)));
    delete object;
    // A dynamic_cast of a null pointer gives null, so the helper can be called without a check.
    EXPECT_EQ(AsBrondi(nullptr), nullptr);
}
