// The '|'-separated table engine and the study index file "Brondi.qvi", read
// from hand-made files.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <unistd.h>

#include "BrondiException.h"
#include "StudyIndexTable.h"
#include "support/BrondiFailure.h"
#include "support/TextFiles.h"
#include "support/TempFolder.h"

namespace {

// Eleven fields, each closed by its own '|', including the last. The line feed is not part of the
// text, so each test adds the line end it needs.
const char kSmith[] = "SMITH^JOHN|12345|Stress|20051208|dicm|C:\\Data\\Images\\a.qvt|64|8|64|64|16|";

// Loads, reads and closes like the directory does; returns ReadAll's result.
int ReadTable(CStudyIndexTable &table, const std::string &path)
{
    // FALSE opens the file for reading without creating it, so a missing file fails here.
    EXPECT_EQ(table.Load(path.c_str(), FALSE), 0);
    int result = table.ReadAll();
    // Closing leaves the records in memory; the tests look at them after this call.
    table.Close();
    return result;
}

// Location, message and category of the first level, then frees it.
std::string Texts(CBrondiException *e)
{
    // A context entry ends in "::" and a line number. Cutting at the last "::" turns
    // "CDBField::GetIVal::40" into "CDBField::GetIVal", so the expected texts survive edits to the
    // source.
    std::string where = e->GetContextList()[0].str();
    where = where.substr(0, where.rfind("::"));
    std::string text = where + " | " + e->GetMessageList()[0].str() + " | " + e->GetCategoryList()[0].str();
    // The texts have been copied into a string by now, because Delete frees the exception that
    // holds them.
    e->Delete();
    return text;
}

// Runs the work through Caught and turns the exception into one line of text. If none came, the
// result is a plain phrase, so a missing throw shows up as a text mismatch and no null pointer is
// used.
template <class Work>
std::string ThrownTexts(Work work)
{
    CBrondiException *e = Caught(work);
    return e ? Texts(e) : std::string("nothing thrown");
}

// The framework builds a new fixture for each test, so every test starts with its own folder and
// no index file in it.
class IndexTable : public ::testing::Test {
protected:
    TempFolder folder{"index_table"};
    // This is built from folder, so it must stay declared after it: members are initialised in the
    // order of declaration.
    std::string index = folder.file("Brondi.qvi");
};

}  // namespace

TEST_F(IndexTable, HeaderOnlyAndEmptyFilesHoldNoRecord)
{
    CStudyIndexTable table;
    // The first line is a header and is passed over, so a file with nothing else is valid and
    // holds no record.
    WriteText(index, "0\n");
    EXPECT_EQ(ReadTable(table, index), 0);
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_FALSE(table.IsOpen());

    // An empty file opened for reading gets no header written (and no failure).
    WriteText(index, "");
    EXPECT_EQ(ReadTable(table, index), 0);
    EXPECT_EQ(table.GetCount(), 0);
    // Reading leaves the file at zero bytes. A header appears only when Load is allowed to write,
    // as the test of missing files shows.
    EXPECT_EQ(ReadText(index), "");
}

TEST_F(IndexTable, OneRecordGivesEveryField)
{
    WriteText(index, std::string("0\n") + kSmith + "\n");
    CStudyIndexTable table;
    EXPECT_EQ(ReadTable(table, index), 0);
    ASSERT_EQ(table.GetCount(), 1);
    const CStudyIndexRecord *record = table.GetIndexRecord(0);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->GetText(CStudyIndexRecord::kPatientName), "SMITH^JOHN");
    EXPECT_STREQ(record->GetText(CStudyIndexRecord::kPatientId), "12345");
    EXPECT_STREQ(record->GetText(CStudyIndexRecord::kDescription), "Stress");
    EXPECT_STREQ(record->GetText(CStudyIndexRecord::kDate), "20051208");
    EXPECT_STREQ(record->GetText(CStudyIndexRecord::kTypeCode), "dicm");
    EXPECT_EQ(record->GetNumber(CStudyIndexRecord::kNumImages), 64);
    EXPECT_EQ(record->GetNumber(CStudyIndexRecord::kNumTimeSlots), 8);
    EXPECT_EQ(record->GetNumber(CStudyIndexRecord::kWidth), 64);
    EXPECT_EQ(record->GetNumber(CStudyIndexRecord::kHeight), 64);
    EXPECT_EQ(record->GetNumber(CStudyIndexRecord::kBitsPerPixel), 16);
    StudyInfo info;
    // Every byte is set to a non-zero pattern first, so a field that GetStudyInfoAt forgot to fill
    // could not pass for zero or empty below.
    std::memset(&info, 0x55, sizeof info);
    EXPECT_EQ(table.GetStudyInfoAt(0, info), 0);
    EXPECT_STREQ(info.patientName, "SMITH^JOHN");
    EXPECT_STREQ(info.patientId, "12345");
    EXPECT_STREQ(info.description, "Stress");
    EXPECT_STREQ(info.date, "20051208");
    EXPECT_STREQ(info.typeCode, "dicm");
    EXPECT_EQ(info.numImages, 64);
    EXPECT_EQ(info.numTimeSlots, 8);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 64);
    EXPECT_EQ(info.bitsPerPixel, 16);
    // From here on come fields that have no place in the index line. They must be cleared, not
    // left holding the pattern.
    EXPECT_STREQ(info.typeName, "");
    EXPECT_EQ(info.numFiles, 0);
    EXPECT_EQ(info.valid, 0);
    EXPECT_EQ(info.compressionRatio, 0.0f);
    StudyInfo untouched;
    std::memset(&untouched, 0x55, sizeof untouched);
    // Index 1 is one past the only record and -1 lies below the first; both are refused with 1.
    EXPECT_EQ(table.GetStudyInfoAt(1, untouched), 1);
    EXPECT_EQ(table.GetStudyInfoAt(-1, untouched), 1);
    // Four bytes of 0x55 read as this integer, so a refused call has left the caller's structure
    // alone.
    EXPECT_EQ(untouched.numImages, 0x55555555);
    // Opened through a path without a drive letter, the saver path stays as written.
    EXPECT_STREQ(table.GetSaverPathAt(0), "C:\\Data\\Images\\a.qvt");
    // An index out of range gives an empty text here, whereas GetIndexRecord gives a null pointer
    // that the caller has to test.
    EXPECT_STREQ(table.GetSaverPathAt(-1), "");
    EXPECT_STREQ(table.GetSaverPathAt(1), "");
    EXPECT_EQ(table.GetIndexRecord(1), nullptr);
}

TEST_F(IndexTable, DriveLetterOfTheTablePathReplacesTheSaverPathsDrive)
{
    // "D:\Moved\Brondi.qvi" names the file D:/Moved/Brondi.qvi below the current folder.
    std::filesystem::create_directories(folder.path() / "D:" / "Moved");
    // The second record's path has no drive letter, so it must come through unchanged while the
    // first one is rewritten.
    WriteText(folder.file("D:/Moved/Brondi.qvi"), std::string("0\n") + kSmith + "\n" +
                                                      "A|1|d|20000101|tiff|/data/b.qvm|1|1|8|8|8|\n");
    std::filesystem::path saved = std::filesystem::current_path();
    // The table path is relative here, so the current folder is changed for the load and put back
    // straight afterwards, before an assertion can leave the test.
    std::filesystem::current_path(folder.path());
    CStudyIndexTable table;
    EXPECT_EQ(ReadTable(table, "D:\\Moved\\Brondi.qvi"), 0);
    std::filesystem::current_path(saved);
    ASSERT_EQ(table.GetCount(), 2);
    EXPECT_EQ(table.GetDriveLetter(), 'D');
    // Only the letter is exchanged: C becomes D and the rest of the path stays, which lets an
    // index moved to another drive still find its files.
    EXPECT_STREQ(table.GetSaverPathAt(0), "D:\\Data\\Images\\a.qvt");
    EXPECT_STREQ(table.GetSaverPathAt(1), "/data/b.qvm");
}

TEST_F(IndexTable, MalformedLinesReadAsTheFormatImplies)
{
    // 1500 characters are more than the 1023 a field keeps, so the field must be cut while reading
    // still goes on to its separator.
    const std::string longText(1500, 'x');
    // Each row is a file body without its header, with the record count and the few values that
    // show whether the fields stayed in step.
    struct Case {
        const char *what;
        std::string body;
        int records;
        // Record 0's patient name, record 0's image count, last record's patient name.
        std::string name0;
        int images0;
        std::string lastName;
    } cases[] = {
        {"CR LF line ends", std::string(kSmith) + "\r\nB|2|d|1|tiff|p|3|1|1|1|8|\r\n", 2, "SMITH^JOHN", 64, "B"},
        {"last line without line feed", std::string(kSmith) + "\nB|2|d|1|tiff|p|3|1|1|1|8|", 2, "SMITH^JOHN", 64, "B"},
        {"integers that are no numbers read as 0", "A|1|d|1|tiff|p|abc| -5|+7|x9|12abc|\n", 1, "A", 0, "A"},
        {"short line reads missing fields as empty and zero", "A|1|d\n", 1, "A", 0, "A"},
        {"missing last separator swallows the next line", "A|1|d|1|tiff|p|3|1|1|1|8\nB|2|d|1|tiff|p|3|1|1|1|8|\n", 1,
         "A", 3, "A"},
        {"overlong field is cut and the fields after it stay in place", longText + "|1|d|1|tiff|p|5|1|1|1|8|\n", 1,
         std::string(1023, 'x'), 5, std::string(1023, 'x')},
        {"header line holds anything", "", 0, "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The header contains separators of its own, to show that the whole line is dropped
        // whatever it holds.
        WriteText(index, "header of any kind|x|\n" + c.body);
        CStudyIndexTable table;
        EXPECT_EQ(ReadTable(table, index), 0);
        ASSERT_EQ(table.GetCount(), c.records);
        // The header-only row has no record 0 to look at, and records - 1 would be -1.
        if (c.records == 0)
            continue;
        EXPECT_EQ(table.GetIndexRecord(0)->GetText(0).str(), c.name0);
        EXPECT_EQ(table.GetIndexRecord(0)->GetNumber(CStudyIndexRecord::kNumImages), c.images0);
        // The last record's name shows that the line end before it was fully consumed: a leftover
        // carriage return or line feed would appear in front of "B".
        EXPECT_EQ(table.GetIndexRecord(c.records - 1)->GetText(0).str(), c.lastName);
    }

    // The integer row again, for its other four numbers. Leading blanks and a sign are accepted
    // and reading stops at the first character that is no digit: " -5" gives -5, "+7" gives 7,
    // "x9" gives 0 and "12abc" gives 12.
    WriteText(index, "0\nA|1|d|1|tiff|p|abc| -5|+7|x9|12abc|\n");
    CStudyIndexTable table;
    ReadTable(table, index);
    const CStudyIndexRecord *r = table.GetIndexRecord(0);
    EXPECT_EQ(r->GetNumber(CStudyIndexRecord::kNumTimeSlots), -5);
    EXPECT_EQ(r->GetNumber(CStudyIndexRecord::kWidth), 7);
    EXPECT_EQ(r->GetNumber(CStudyIndexRecord::kHeight), 0);
    EXPECT_EQ(r->GetNumber(CStudyIndexRecord::kBitsPerPixel), 12);
}

TEST_F(IndexTable, TextsAreCutToTheirStudyInfoFields)
{
    // Both texts are longer than their places in StudyInfo but well below the 1023 characters a
    // record keeps, so the cut seen here happens in the copy to StudyInfo.
    const std::string n40(40, 'n'), d70(70, 'd');
    WriteText(index, "0\n" + n40 + "|" + n40 + "|" + d70 + "|" + n40 + "|" + n40 + "|p|1|1|1|1|8|\n");
    CStudyIndexTable table;
    ReadTable(table, index);
    StudyInfo info;
    ASSERT_EQ(table.GetStudyInfoAt(0, info), 0);
    // 31 characters remain, and 63 for the description. The texts still compare as C strings, so a
    // terminator follows the cut.
    EXPECT_EQ(std::string(info.patientName), std::string(31, 'n'));
    EXPECT_EQ(std::string(info.patientId), std::string(31, 'n'));
    EXPECT_EQ(std::string(info.description), std::string(63, 'd'));
    EXPECT_EQ(std::string(info.date), std::string(31, 'n'));
    EXPECT_EQ(std::string(info.typeCode), std::string(31, 'n'));
}

TEST_F(IndexTable, OpeningMissingFilesFoldersAndReopening)
{
    CStudyIndexTable table;
    // The answer 2 stands for a file that is missing and may not be created. The failed load must
    // not leave an empty file behind either.
    EXPECT_EQ(table.Load(index.c_str(), FALSE), 2);
    EXPECT_FALSE(table.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(index));

    // TRUE allows writing: the missing file is created, gets its header line and stays open until
    // Close.
    EXPECT_EQ(table.Load(index.c_str(), TRUE), 0);
    EXPECT_TRUE(table.IsOpen());
    EXPECT_EQ(table.Close(), 0);
    EXPECT_EQ(ReadText(index), "0\n");

    // A folder in place of the file is refused; an unopened table reads nothing.
    EXPECT_NE(table.Load(folder.path().c_str(), FALSE), 0);
    EXPECT_FALSE(table.IsOpen());
    EXPECT_EQ(table.ReadAll(), 1);

    // A new load drops the old records, whatever the new file holds.
    WriteText(index, std::string("0\n") + kSmith + "\n");
    EXPECT_EQ(ReadTable(table, index), 0);
    EXPECT_EQ(table.GetCount(), 1);
    // The failed load still empties the table, so records of the earlier file cannot be taken for
    // those of the new one.
    EXPECT_EQ(table.Load(folder.file("absent.qvi").c_str(), FALSE), 2);
    EXPECT_EQ(table.GetCount(), 0);
    // ReadIndexFile answers 1 for the file with one record and 0 for the missing one, so its
    // result cannot be tested like Load's, where 0 means success.
    EXPECT_EQ(table.ReadIndexFile(index.c_str()), 1);
    EXPECT_EQ(table.ReadIndexFile(folder.file("absent.qvi").c_str()), 0);
}

TEST_F(IndexTable, WriteAllWritesEachRecordsFieldsAndLineFeed)
{
    // The second record has an empty description and a negative image count. Both must be written
    // back as they were read.
    const std::string body = std::string(kSmith) + "\nB|2||20200101|tiff|/x/b.qvm|-3|1|1|1|8|\n";
    WriteText(index, "0\n" + body);
    CStudyIndexTable table;
    ASSERT_EQ(table.Load(index.c_str(), TRUE), 0);
    EXPECT_EQ(table.ReadAll(), 0);
    EXPECT_EQ(table.WriteAll(), 0);  // appends, from the position the reading left
    EXPECT_EQ(table.Close(), 0);
    // The header stands once and the records twice: WriteAll adds to the file and does not replace
    // what was read from it.
    EXPECT_EQ(ReadText(index), "0\n" + body + body);

    CStudyIndexTable again;
    EXPECT_EQ(ReadTable(again, index), 0);
    // Two records read and the same two appended make four, so the appended lines are as readable
    // as the first ones.
    EXPECT_EQ(again.GetCount(), 4);
}

TEST(IndexTableFields, BaseFormsAndUnsetValuesThrowTheirTexts)
{
    CDBField field;
    CDBFieldInt number;
    CDBFieldString text;
    CDBRecord record;
    CDBTable table;
    // This file is never opened. The unset fields must therefore complain about their value before
    // they try to write.
    CDBFile file;
    EXPECT_EQ(ThrownTexts([&] { field.GetIVal(); }), "CDBField::GetIVal | Base class method must be overwritten. | Programming error");
    EXPECT_EQ(ThrownTexts([&] { field.GetSVal(); }), "CDBField::GetSVal | Base class method must be overwritten. | Programming error");
    EXPECT_EQ(ThrownTexts([&] { field.Read(file); }), "CDBField::Read | Base class method must be overwritten. | Programming error");
    EXPECT_EQ(ThrownTexts([&] { field.Write(file); }), "CDBField::Write | Base class method must be overwritten. | Programming error");
    EXPECT_EQ(ThrownTexts([&] { record.Read(file); }), "CDBRecord::Read | Base class method must be overwritten. | Programming error");
    EXPECT_EQ(ThrownTexts([&] { table.ReadARec(); }), "CDBTable::ReadARec | Base class method must be overwritten. | Programming error");
    // A field without a value is a "Sanity check" failure, unlike the "Programming error" of a
    // form the class does not offer.
    EXPECT_EQ(ThrownTexts([&] { number.GetIVal(); }), "CDBFieldInt::GetIVal | Value has not been set. | Sanity check");
    EXPECT_EQ(ThrownTexts([&] { number.Write(file); }), "CDBFieldInt::Write | A value has not been set. | Sanity check");
    // An integer field has no text form, so the call ends in the base class and reports the base
    // class's name. A text field asked for a number does the same below.
    EXPECT_EQ(ThrownTexts([&] { number.GetSVal(); }), "CDBField::GetSVal | Base class method must be overwritten. | Programming error");
    EXPECT_EQ(ThrownTexts([&] { text.GetSVal(); }), "CDBFieldString::GetSVal | Value has not been set. | Sanity check");
    EXPECT_EQ(ThrownTexts([&] { text.Write(file); }), "CDBFieldString::Write | Value has not been set. | Sanity check");
    EXPECT_EQ(ThrownTexts([&] { text.GetIVal(); }), "CDBField::GetIVal | Base class method must be overwritten. | Programming error");
}

TEST(IndexTableFields, RecordSlotsGrowAndOwnTheirFields)
{
    CDBRecord record;
    // A pointer value that is not null, used only as a marker: the null expected below proves that
    // GetField wrote to it. It must not be followed.
    CDBField *got = reinterpret_cast<CDBField *>(1);
    EXPECT_EQ(record.GetField(0, &got), 1);
    // Setting slot 3 of an empty record makes four slots, 0 to 3, and the record takes over the
    // new field.
    EXPECT_EQ(record.SetField(3, new CDBFieldInt), 0);
    EXPECT_EQ(record.GetFieldCount(), 4);
    // A slot that exists but was not set answers 0 with a null field, so a caller must check the
    // pointer as well as the result.
    EXPECT_EQ(record.GetField(1, &got), 0);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(record.GetField(3, &got), 0);
    EXPECT_NE(got, nullptr);
    EXPECT_EQ(record.SetField(3, new CDBFieldString), 0);  // the field it replaces is freed
    EXPECT_EQ(record.GetField(4, &got), 1);
    EXPECT_EQ(record.GetField(-1, &got), 1);
    // A local object is fit only for the call that is refused. Had the record taken it over, it
    // would later free memory that did not come from new.
    CDBFieldInt keep;
    EXPECT_EQ(record.SetField(-1, &keep), 1);
}

TEST(IndexRecordLine, FieldsCutAndTimeSlotsShownAboveOne)
{
    StudyInfo info{};
    SetInfoText(info.patientName, "SMITH^JOHN");
    SetInfoText(info.patientId, "12345");
    SetInfoText(info.description, "Stress");
    SetInfoText(info.date, "20051208");
    SetInfoText(info.typeCode, "dicm");
    info.numImages = 64;
    info.numTimeSlots = 1;
    // A single time slot is not shown. The image count is padded to three places and the date to
    // nine, while the texts before them are separated by tabs without padding.
    EXPECT_STREQ(MakeIndexRecordLine(info), "SMITH^JOHN\t12345\tStress\t 64\t20051208 \tdicm");
    info.numTimeSlots = 12;
    EXPECT_STREQ(MakeIndexRecordLine(info), "SMITH^JOHN\t12345\tStress\t 64/12\t20051208 \tdicm");
    info.numTimeSlots = 8;
    // Four digits overflow the three places without being cut, and the 8 after the slash is padded
    // to two, giving "1234/ 8".
    info.numImages = 1234;
    SetInfoText(info.patientName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    SetInfoText(info.patientId, "1234567890123");
    SetInfoText(info.description, "A description longer than 22");
    SetInfoText(info.date, "2005120899");
    SetInfoText(info.typeCode, "mlti+");
    // The limits are 24 characters for the name, 12 for the id, 22 for the description, 9 for the
    // date and 4 for the type code.
    EXPECT_STREQ(MakeIndexRecordLine(info),
                 "ABCDEFGHIJKLMNOPQRSTUVWX\t123456789012\tA description longer t\t1234/ 8\t200512089\tmlti");
}
