// The location file: hand-made files read with their values, written files
// equal them byte for byte, numbered names, refusals, and no password in any
// failure text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "RecordTestSupport.h"
#include "Location.h"
#include "LocationSaver.h"
#include "support/BrondiFailure.h"

namespace {

// Most tests take the text of one fixture, Lab_Dicom_00.loc, alter it with Replaced, store it in a
// temporary folder and read it through CLocation::Read. ExpectLabDicom holds the values that the
// fixture must yield, while Caught, Failure and AllTexts collect what a refused read or write
// reports. This constant must equal the password in the fixture, and the search for leaked text
// looks for its first characters, so the three have to be changed together.
const char kPassword[] = "Wq8-secret-77";

// Uses EXPECT throughout, so one run lists every member that differs instead of stopping at the
// first.
void ExpectLabDicom(const CLocation &l)
{
    EXPECT_EQ(l.GetName(), "Lab Dicom");
    EXPECT_EQ(l.GetComment(), "Nuclear medicine archive");
    EXPECT_EQ(l.GetDBName(), "studies");
    EXPECT_EQ(l.GetDestPath(), "/data/fetched/");
    // The flag is an int: the word "true" in the file is read as 1.
    EXPECT_EQ(l.m_bUseDestPath, 1);
    EXPECT_EQ(l.GetHostName(), "pacs.example.org");
    EXPECT_EQ(l.GetLevelStatus(), "QQBTX");
    EXPECT_EQ(l.GetUser(), "reader");
    EXPECT_EQ(l.GetPassword(), kPassword);
    EXPECT_EQ(l.GetPath(), "/pub/images");
    EXPECT_EQ(l.GetMyAET(), "CORVANE");
    EXPECT_EQ(l.GetTheirAET(), "ARCHIVE");
    EXPECT_EQ(l.m_nPort, 11112);
    EXPECT_EQ(l.GetSelProfileName(), "Stress Rest");
    EXPECT_EQ(l.m_nAgeDays, 5);
    EXPECT_EQ(l.m_nAgeMBytes, 50);
    EXPECT_EQ(l.GetConnectionSpeed().m_value, SPEED_FAST);
    // The file holds names and the record holds numbers: "DICOM Q/R Server" in the fixture becomes
    // this constant.
    EXPECT_EQ(l.GetConnectionType().m_value, CONTYPE_DICOM_QR);
    EXPECT_EQ(l.GetCompressionQuality().m_value, COMPQUAL_HIGH);
    EXPECT_EQ(l.GetCompression().m_value, COMPTYPE_JPEG12);
    EXPECT_EQ(l.GetLosslessFactor().m_value, LOSSLESS_MAX_SLOW);
    EXPECT_EQ(l.GetQueryRoot().m_value, QRROOT_STUDY);
}

// Every text of every level of the exception (which is freed).
std::string AllTexts(CBrondiException *e)
{
    // The texts are copied into one string first, because Delete frees the lists they come from.
    // The caller must not use the exception afterwards.
    std::string all;
    for (const CStringArray *list : {&e->GetMessageList(), &e->GetContextList(), &e->GetCategoryList()})
        for (const CString &s : *list)
            all += s.str() + "\n";
    e->Delete();
    return all;
}

std::string FixtureText() { return ReadBytes(FixturePath("Lab_Dicom_00.loc")); }

}  // namespace

TEST(LocationFile, HandMadeFileReadsWithItsValues)
{
    TempFolder dir("loc");
    const std::string file = PrivateCopy(FixturePath("Lab_Dicom_00.loc"), dir.path().string());
    CLocation l;
    // ASSERT ends the test here, since comparing members after a failed read would only add noise.
    ASSERT_TRUE(l.Read(file));
    ExpectLabDicom(l);
    EXPECT_EQ(l.GetFilePath(), file);
}

TEST(LocationFile, LineFeedsCapitalsAndMissingKeysRead)
{
    TempFolder dir("loc");
    // Line ends are changed first: the version line removed below is matched with a bare line feed
    // and would not be found otherwise.
    std::string text = Replaced(FixtureText(), "\r\n", "\n");
    text = Replaced(text, "DICOM Q/R Server", "dicom q/r server");
    text = Replaced(text, "Study Root", "STUDY ROOT");
    text = Replaced(text, "                 version of keys := 1\n", "");
    // A leading "!", capitals, extra blanks inside the key and no blank before ":=" must all still
    // lead to the key "their aet".
    text = Replaced(text, "  their aet :=", "!THEIR   AET:=");
    WriteBytes(dir.file("lf.loc"), text);
    ::chmod(dir.file("lf.loc").c_str(), 0600);
    CLocation l;
    ASSERT_TRUE(l.Read(dir.file("lf.loc")));
    ExpectLabDicom(l);

    // Header and end marker only: the defaults.
    WriteBytes(dir.file("empty.loc"), SettingsLines({{"location saver", ""}, {"end of location saver", ""}}));
    ::chmod(dir.file("empty.loc").c_str(), 0600);
    // The same object still held the fixture's values, so finding defaults now shows that Read
    // clears the record before it fills it.
    ASSERT_TRUE(l.Read(dir.file("empty.loc")));
    EXPECT_EQ(l.GetName(), "New Location");
    EXPECT_EQ(l.GetLevelStatus(), "QQBBX");
    EXPECT_EQ(l.GetCompressionQuality().GetName(), "Med-High Qual");

    // Another connection type in lower case.
    WriteBytes(dir.file("disk.loc"), Replaced(FixtureText(), "DICOM Q/R Server", "disk directory or cd drive"));
    ::chmod(dir.file("disk.loc").c_str(), 0600);
    ASSERT_TRUE(l.Read(dir.file("disk.loc")));
    EXPECT_EQ(l.GetConnectionType().m_value, CONTYPE_DISK_DIRECTORY);

    // No header: not read, but the path is kept.
    WriteBytes(dir.file("nohead.loc"), "   location name := X\r\n");
    ::chmod(dir.file("nohead.loc").c_str(), 0600);
    // A missing header gives false, not an exception, unlike an unknown key or a file that cannot
    // be opened.
    EXPECT_FALSE(l.Read(dir.file("nohead.loc")));
    EXPECT_EQ(l.GetFilePath(), dir.file("nohead.loc"));
}

TEST(LocationFile, WrittenLocationEqualsTheHandMadeFileAndOnlyItsOwnerMayReadIt)
{
    TempFolder dir("loc");
    // The source lies in a folder of its own; in the target folder it would already occupy number
    // 00 and the first write would get 01.
    TempFolder fixture("loc_fixture");
    CLocation l;
    ASSERT_TRUE(l.Read(PrivateCopy(FixturePath("Lab_Dicom_00.loc"), fixture.path().string())));
    mode_t old = ::umask(0);  // the mode does not depend on the process's mask
    l.Write(dir.path().string());
    ::umask(old);
    // The file name comes from the location name, "Lab Dicom", with the blank turned into an
    // underscore and a two-digit number added. Write also stores the new path in the record.
    EXPECT_EQ(l.GetFilePath(), dir.file("Lab_Dicom_00.loc"));
    EXPECT_EQ(ReadBytes(dir.file("Lab_Dicom_00.loc")), FixtureText());
    EXPECT_EQ(FileMode(dir.file("Lab_Dicom_00.loc")), 0600u);

    // Again without deleting: the next number.  A name with blanks and a slash.
    l.Write(dir.path().string() + "/");
    // The folder may be given with or without a closing slash; both writes land in the same place
    // and share one numbering.
    EXPECT_EQ(l.GetFilePath(), dir.file("Lab_Dicom_01.loc"));
    // Blank, slash and tilde each become one underscore, so " ~" gives two in a row. The numbering
    // starts at 00 again because the name is new.
    l.m_strName = "Nuc Med/Cardio ~2";
    l.Write(dir.path().string());
    EXPECT_EQ(l.GetFilePath(), dir.file("Nuc_Med_Cardio__2_00.loc"));

    // Only the file name is cut to 64 characters, never the folder.
    std::string deep = MakeFolder(dir.path().string(), std::string(70, 'd'));
    // An 80-character name gives a file name of 64 letters plus "_00.loc", while the folder of 70
    // characters stays whole.
    l.m_strName = std::string(80, 'n');
    l.Write(deep);
    EXPECT_EQ(l.GetFilePath(), deep + std::string(64, 'n') + "_00.loc");
    CLocation back;
    ASSERT_TRUE(back.Read(l.GetFilePath()));
    // The cut affects the file name alone; the name inside the file keeps all 80 characters.
    EXPECT_EQ(back.GetName(), std::string(80, 'n'));
}

TEST(LocationFile, QualityRoundTripsByName)
{
    TempFolder dir("loc");
    // Each line carries its full padding: 13 blanks and the 19 characters of the key make the 32
    // columns.
    struct Case {
        int value;
        const char *line;
    } cases[] = {
        {COMPQUAL_HIGH, "             compression quality := High Qual\r\n"},
        {COMPQUAL_MED_HIGH, "             compression quality := Med-High Qual\r\n"},
        {COMPQUAL_LOW, "             compression quality := Low Qual\r\n"},
    };
    for (const Case &c : cases) {
        CLocation l;
        // A name for each value gives each case a file of its own, such as q1_00.loc for value 1.
        l.m_strName = "q" + std::to_string(c.value);
        l.m_CompressionQuality.m_value = c.value;
        l.Write(dir.path().string());
        // The quality is stored by name, not by number. The numbers do not follow the ranking
        // (Med-High is 0, High is 1), so a mix-up between the two shows here.
        EXPECT_NE(ReadBytes(l.GetFilePath()).find(c.line), std::string::npos) << c.line;
        CLocation back;
        ASSERT_TRUE(back.Read(l.GetFilePath()));
        EXPECT_EQ(back.GetCompressionQuality().m_value, c.value);
    }
}

TEST(LocationFile, UnknownKeyIsReportedWithKeyAndFile)
{
    TempFolder dir("loc");
    // Both keys have seven letters, so the line keeps its alignment and differs from a good one
    // only in the key.
    WriteBytes(dir.file("k.loc"), Replaced(FixtureText(), "        comment :=", "        hdrsize :="));
    ::chmod(dir.file("k.loc").c_str(), 0600);
    CLocation l;
    // Caught hands over the exception, or null if nothing was thrown. The test then owns it and
    // must call Delete.
    CBrondiException *e = Caught([&] { l.Read(dir.file("k.loc")); });
    ASSERT_NE(e, nullptr);
    // The key is reported without its padding, and the file with its full path.
    EXPECT_EQ(std::string(e->GetMessageList()[0]),
              "CLocationSaver::DoItemUnknown unknown key [hdrsize] in Location saver [" + dir.file("k.loc") + "].");
    EXPECT_EQ(std::string(e->GetCategoryList()[0]), "Consistency check");
    e->Delete();
    EXPECT_EQ(l.GetName(), "Lab Dicom");  // what came before the key stays
}

TEST(LocationFile, NoPasswordInAnyTextOfAFailedRead)
{
    TempFolder dir("loc");
    // In each text the password is either already read when the failure comes or stands in the
    // very line that fails, where a message quoting the line would show it.
    const std::string cases[] = {
        // A key the table lacks after the password was read.
        Replaced(FixtureText(), "           path :=", "        pathway :="),
        // The password line lost its ":=".
        Replaced(FixtureText(), "password := Wq8", "password   Wq8"),
        Replaced(FixtureText(), "password := Wq8", "password : Wq8"),
        // A bad flag after the password.
        Replaced(Replaced(FixtureText(), "use dest path := true", "use dest path := yes"), "      user := reader",
                 "      user := Wq8-secret-77"),
        // A key that holds the password.
        Replaced(FixtureText(), "        my aet :=", "Wq8-secret-77 :="),
    };
    for (const std::string &text : cases) {
        WriteBytes(dir.file("p.loc"), text);
        ::chmod(dir.file("p.loc").c_str(), 0600);
        CLocation l;
        CBrondiException *e = Caught([&] { l.Read(dir.file("p.loc")); });
        ASSERT_NE(e, nullptr);
        // Context and category texts count as well as messages. AllTexts frees the exception, so e
        // is not used after this.
        std::string all = AllTexts(e);
        EXPECT_EQ(all.find("Wq8"), std::string::npos) << all;
        // Keys are matched without regard to case, so a key that holds the password could turn up
        // in lower case.
        EXPECT_EQ(all.find("wq8"), std::string::npos) << all;
    }
}

TEST(LocationFile, FilesOthersCanChangeAreRefused)
{
    TempFolder dir("loc");
    // 0620 lets the group write, 0602 everyone else, and 0666 both. The mode is set after
    // WriteBytes, which itself takes these write bits away.
    for (unsigned mode : {0620u, 0602u, 0666u}) {
        WriteBytes(dir.file("open.loc"), FixtureText());
        ::chmod(dir.file("open.loc").c_str(), mode);
        CLocation l;
        CBrondiException *e = Caught([&] { l.Read(dir.file("open.loc")); });
        ASSERT_NE(e, nullptr) << mode;
        EXPECT_EQ(std::string(e->GetMessageList()[0]),
                  "Location file " + dir.file("open.loc") + " can be changed by other users; it is not read.");
        e->Delete();
        // The refusal comes before any content is taken over, so the record has no password.
        EXPECT_EQ(l.GetPassword(), "");
    }
    ::chmod(dir.file("open.loc").c_str(), 0644);  // others may read: still the owner's alone to change
    CLocation l;
    EXPECT_TRUE(l.Read(dir.file("open.loc")));
    EXPECT_EQ(Failure([&] { l.Read(dir.file("missing.loc")); }), "Can't open file.");
}

TEST(LocationFile, AFileOfAnotherUserIsRefused)
{
    // Giving a file to another user needs root; without the skip the chown below would fail for
    // everyone else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "not checked: a location file of another user (only root can make one)";
    TempFolder dir("loc");
    WriteBytes(dir.file("theirs.loc"), FixtureText());
    ::chmod(dir.file("theirs.loc").c_str(), 0600);
    // The mode is 0600, so the owner is the only thing left that can cause the refusal.
    ASSERT_EQ(::chown(dir.file("theirs.loc").c_str(), 65534, 65534), 0);
    CLocation l;
    CBrondiException *e = Caught([&] { l.Read(dir.file("theirs.loc")); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->GetMessageList()[0]),
              "Location file " + dir.file("theirs.loc") + " can be changed by other users; it is not read.");
    e->Delete();
}

TEST(LocationFile, RecordsThatCannotBeReadBackAreNotWritten)
{
    TempFolder dir("loc");
    TempFolder fixture("loc_fixture");
    // The source is kept out of the target folder, which must be empty after each failed write.
    const std::string file = PrivateCopy(FixturePath("Lab_Dicom_00.loc"), fixture.path().string());
    CLocation l;
    ASSERT_TRUE(l.Read(file));
    // Three kinds of damage: enumerated values without a name in their table (-253 is what
    // SetFromName leaves for an unknown name), a text that would break its line in two, and a text
    // of 300 characters.
    struct Case {
        const char *what;
        void (*spoil)(CLocation &);
    } cases[] = {
        {"type -253", [](CLocation &c) { c.m_ConnectionType.SetFromName("Carrier Pigeon"); }},
        {"quality -253", [](CLocation &c) { c.m_CompressionQuality.m_value = -253; }},
        {"speed 9", [](CLocation &c) { c.m_ConnectionSpeed.m_value = 9; }},
        {"root -253", [](CLocation &c) { c.m_QueryRoot.m_value = -253; }},
        {"lossless -253", [](CLocation &c) { c.m_LosslessFactor.m_value = -253; }},
        {"compression -253", [](CLocation &c) { c.m_Compression.m_value = -253; }},
        {"line end in a text", [](CLocation &c) { c.m_strComment = "two\r\nlines"; }},
        {"text too long", [](CLocation &c) { c.m_strPath = std::string(300, 'p'); }},
    };
    for (const Case &c : cases) {
        // Each case spoils a fresh copy of the good record, so the failure can only come from that
        // one change.
        CLocation spoilt = l;
        c.spoil(spoilt);
        // Failure returns "no failure" when nothing is thrown, which makes a silent success
        // visible.
        EXPECT_NE(Failure([&] { spoilt.Write(dir.path().string()); }), "no failure") << c.what;
        // A refused write leaves nothing in the folder, not even an empty or partly written file.
        EXPECT_TRUE(FolderNames(dir.path().string()).empty()) << c.what;
        // The record still points to the file it was read from, not to a name that was never
        // written.
        EXPECT_EQ(spoilt.GetFilePath(), file) << c.what;
    }
}

TEST(LocationFile, SaverBindsOneLocation)
{
    CLocation l;
    CLocationSaver saver;
    saver.SetObject(&l);
    // A second call is refused even with the same location, so a saver serves one object for its
    // whole life.
    CBrondiException *e = Caught([&] { saver.SetObject(&l); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->GetMessageList()[0]), "SetObject called more than once ");
    EXPECT_EQ(std::string(e->GetCategoryList()[0]), "Sanity Check");
    e->Delete();
    // A new saver is needed here, since the first is already bound and refuses further calls. The
    // blank at the end belongs to the expected message.
    CLocationSaver other;
    EXPECT_EQ(Failure([&] { other.SetObject(nullptr); }), "Called with null object ");
}
