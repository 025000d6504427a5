// The study saver file: its exact layout, reading hand-written variants, the
// factory, copies of a saver, and the mutual ownership of study and saver.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CompanionTestStdy.h"
#include "FDS.h"
#include "MultiStdy.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "support/BrondiFailure.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace {
// Right-aligns the key in 32 columns, as the saver file does: "study saver" gets 21 leading
// blanks. The value is added outside the fixed buffer, so its length is not bounded by the 64
// bytes.
std::string Line(const char *key, const std::string &value)
{
    char head[64];
    std::snprintf(head, sizeof head, "%32s := ", key);
    return head + value + "\r\n";
}

// Every line but the two checksum lines.
std::string WithoutChecksums(const std::string &text)
{
    std::string out;
    std::istringstream in(text);
    std::string line;
    // getline splits at the line feed alone, so the carriage return stays in the line and the
    // comparison still covers the CR LF endings.
    while (std::getline(in, line))
        if (line.find("checksum of") == std::string::npos)
            out += line + "\n";
    return out;
}

// The companion format stands in for the study types that have further files.
class SaverTest : public ::testing::Test {
protected:
    // SetStudyClassName returns the name it replaces, which is kept so that TearDown can put it
    // back. With these three types mapped to the companion class, the factory can make studies
    // from small text headers.
    void SetUp() override
    {
        for (int type : {STUDY_TYPE_IFILE, STUDY_TYPE_DICOM, STUDY_TYPE_TIFF})
            saved_.push_back({type, SetStudyClassName(type, "CCompanionTestStdy")});
    }
    // The class names and the type code outlive a single test, so a change left in place would
    // reach the next one.
    void TearDown() override
    {
        for (auto &[type, name] : saved_)
            SetStudyClassName(type, name);
        CCompanionTestStdy::s_typeCode = "intf";
    }

    std::vector<std::pair<int, const char *>> saved_;
};

// A hand-written saver with the given lines after the first.
std::string Saver(const std::string &body) { return "study saver :=\r\n" + body; }
}  // namespace

TEST_F(SaverTest, WrittenSaverHasTheLayoutAndReadsBack)
{
    TempFolder dir("saver_layout");
    CCompanionTestStdy *study = CCompanionTestStdy::MakeWithSaver(dir.path().string(), "heart");
    ASSERT_NE(study->m_Saver, nullptr);
    std::string path = study->GetSaverName();
    EXPECT_EQ(fs::path(path).extension(), ".qvm");
    // rfind with position 0 matches only at the start, so this is a prefix test: "Doe John" loses
    // its blank and gives the five characters DoeJo.
    EXPECT_EQ(fs::path(path).filename().string().rfind("DoeJo_", 0), 0u);  // letters and digits of the name
    // The order of these lines is part of the check, as the text is compared whole. The zeros for
    // the two checksums only fill the lines, which WithoutChecksums drops from both sides.
    std::string expected = Line("study saver", "") + Line("version of keys", "3.0") + Line("study type", "intf")
                           + Line("patient name", "Doe John") + Line("patient id", "ID1") + Line("study id", "Stress heart")
                           + Line("study date", "20260314") + Line("matrix size [1]", "64")
                           + Line("matrix size [2]", "64") + Line("bits per pixel", "16") + Line("template name", "")
                           + Line("number of images", "3") + Line("number of intervals", "1")
                           + Line("number of image files", "1") + Line("using full path", "0")
                           + Line("path type", "win") + Line("image file", "heart.cth") + Line("aux file", "heart.raw")
                           + Line("checksum of saver", "0") + Line("checksum of image", "0");
    std::string written = ReadText(path);
    EXPECT_EQ(WithoutChecksums(written), WithoutChecksums(expected));
    // The stored checksums are the ones computed from the values.
    CStudySaver *saver = study->m_Saver;
    EXPECT_NE(written.find(Line("checksum of saver", std::to_string(saver->ComputeSaverChecksum()))),
              std::string::npos);
    // The checksum is stored as a signed 32-bit number, so a fingerprint with its top bit set
    // appears in the file as a negative value; the cast gives the same text.
    EXPECT_NE(written.find(Line("checksum of image", std::to_string(static_cast<std::int32_t>(
                                                          study->GetSaverFingerprint())))),
              std::string::npos);
    EXPECT_TRUE(saver->IsUpToDate());

    // Made again from the file: same class, values, files and companion.
    CStudySaver *reader = new CStudySaver;
    // On success the saver and the study own each other: deleting either one deletes both. Exactly
    // one of the pair may be deleted, and the saver must be on the heap.
    CPtStdy *made = reader->MakeStudy(path.c_str(), nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<CCompanionTestStdy *>(made), nullptr);
    EXPECT_EQ(made->m_Saver, reader);
    EXPECT_EQ(reader->GetStudy(), made);
    EXPECT_EQ(reader->m_nStudyType, STUDY_TYPE_IFILE);
    // The type code is compared by its length of four characters, so the test does not rely on a
    // terminator after it.
    EXPECT_EQ(std::string(reader->m_szTypeCode, 4), "intf");
    EXPECT_EQ(reader->m_strPatientName, "Doe John");
    EXPECT_EQ(reader->m_nNumImages, 3);
    EXPECT_EQ(reader->m_nWidth, 64);
    ASSERT_EQ(reader->m_AuxFiles.size(), 1u);
    EXPECT_EQ(reader->m_AuxFiles[0], "heart.raw");
    ASSERT_EQ(made->m_Files->GetSize(), 1);
    CFDS *first = made->m_Files->GetAt(0);
    EXPECT_EQ(first->m_Owner, made);
    EXPECT_EQ(first->m_Kind, STUDY_TYPE_IFILE);
    EXPECT_EQ(first->m_NextFile, -1);
    // The saver lists the bare name heart.cth; the study's path is that name joined to the saver's
    // own folder.
    EXPECT_EQ(made->m_Path, (dir.path() / "heart.cth").string().c_str());
    EXPECT_TRUE(reader->IsUpToDate());
    const StudyInfo &index = reader->GetIndexInfo();
    EXPECT_STREQ(index.patientId, "ID1");
    EXPECT_EQ(index.numFiles, 1);

    // A changed companion file makes the saver stale.
    WriteText((dir.path() / "heart.raw").string(), "other pixels");
    CStudySaver *again = new CStudySaver;
    CPtStdy *changed = again->MakeStudy(path.c_str(), nullptr);
    ASSERT_NE(changed, nullptr);
    // A stale saver still reads and still makes its study. Only IsUpToDate reports that the stored
    // image checksum no longer agrees with the files, so a caller has to ask.
    EXPECT_FALSE(again->IsUpToDate());
    delete changed;  // frees its saver too
    delete reader;   // frees its study too
    delete study;
}

// Each case is a whole saver text and the message its reading must raise. The limits are tested
// from both sides: 1024 image files read and 1025 fail. The count line alone is enough to fail,
// before a single name is listed.
TEST_F(SaverTest, HandWrittenVariants)
{
    TempFolder dir("saver_variants");
    WriteText(dir.file("a.dcm"), std::string(200, 'a'));
    struct Case {
        const char *label;
        std::string text;
        std::string failure;  // empty: reads
    };
    std::string files1024 = Line("number of image files", "1024");
    for (int i = 0; i < 1024; ++i)
        files1024 += Line("image file", "f" + std::to_string(i));
    // Every page an "end of series page" line adds is sized like the first:
    // 2000 such lines after the most images would ask for gigabytes.
    auto pages = [](int images, int markers) {
        // Builds a saver body with one image count followed by page markers. 65536 images with
        // 2000 markers would need 2001 pages, about 131 million image entries, and is refused;
        // 1000 images with 300 markers need 301,000 and are accepted.
        std::string text = Line("number of images", std::to_string(images));
        for (int i = 0; i < markers; ++i)
            text += Line("end of series page", "");
        return text;
    };
    const Case cases[] = {
        {"comments and case", Saver("STUDY TYPE := DICM ; the type\r\n\tPatient Name   :=  Doe   Jane ;x\r\n"), ""},
        {"unknown type", Saver(Line("study type", "dicom")), "Unknown study type."},
        {"1024 files", Saver(files1024), ""},
        {"1025 files", Saver(Line("number of image files", "1025")), "Invalid number of image files."},
        {"no files", Saver(Line("number of image files", "0")), "Invalid number of image files."},
        {"two lists", Saver(Line("number of image files", "1") + Line("number of image files", "1")),
         "Multiple file lists."},
        {"file without list", Saver(Line("image file", "x")), "More image filenames than we're prepared for."},
        {"bad bool", Saver(Line("is autorow", "maybe")), "Illegal boolean value."},
        {"empty multi template", Saver(Line("study type", "mlti") + Line("template name", "")),
         "Empty template name for multiStudy."},
        {"1025 studies", Saver(Line("number of study files", "1025")), "Invalid number of [sub]study files."},
        {"pages past the image bound", Saver(pages(65536, 2000)), "Too many images in the series pages."},
        {"many pages of a real study", Saver(pages(1000, 300)), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        WriteText(dir.file("s.qvm"), c.text);
        // A new saver for each case, so values and lists read from one text cannot affect the
        // next; "Multiple file lists." must come from two lists within one file.
        CStudySaver saver;
        saver.SetFileName(dir.file("s.qvm").c_str());
        // Failure returns "no failure" when nothing is raised, which is what an empty expectation
        // stands for. The inner check also requires ReadSaver to return true in that case.
        EXPECT_EQ(Failure([&] { EXPECT_TRUE(saver.ReadSaver()); }), c.failure.empty() ? "no failure" : c.failure);
        // Keys and type codes are read without regard to case, a semicolon ends the value, and the
        // run of blanks inside "Doe   Jane" shrinks to one.
        if (std::string(c.label) == "comments and case") {
            EXPECT_EQ(saver.m_nStudyType, STUDY_TYPE_DICOM);
            EXPECT_EQ(std::string(saver.m_szTypeCode, 4), "dicm");
            EXPECT_EQ(saver.m_strPatientName, "Doe Jane");
        }
        if (std::string(c.label) == "1024 files") {
            EXPECT_EQ(saver.m_nImageFilesRead, 1024);
            EXPECT_EQ(saver.m_ImageFiles[1023], "f1023");
        }
    }

    // Reading stops at "end of study saver"; a file must open with "study saver".
    WriteText(dir.file("s.qvm"), Saver(Line("patient id", "A") + Line("end of study saver", "") + Line("patient id", "B")));
    CStudySaver stops;
    stops.SetFileName(dir.file("s.qvm").c_str());
    EXPECT_TRUE(stops.ReadSaver());
    EXPECT_EQ(stops.m_strPatientId, "A");
    WriteText(dir.file("s.qvm"), Line("patient id", "A") + Line("study saver", ""));
    CStudySaver notSaver;
    notSaver.SetFileName(dir.file("s.qvm").c_str());
    // A wrong opening key is an ordinary false result, not an exception, unlike the bad values
    // above. The saver also stays marked as not read.
    EXPECT_FALSE(notSaver.ReadSaver());
    EXPECT_FALSE(notSaver.IsRead());

    // Listed names of the other path form become this system's.
    WriteText(dir.file("s.qvm"), Saver(Line("using full path", "1") + Line("path type", "mac")
                                       + Line("number of image files", "2") + Line("image file", "Disk:Studies:a.dcm")
                                       + Line("image file", ":Studies:b.dcm")));
    CStudySaver mac;
    mac.SetFileName(dir.file("s.qvm").c_str());
    ASSERT_TRUE(mac.ReadSaver());
    // The path loses its volume name and becomes rooted: Disk:Studies:a.dcm turns into
    // \Studies\a.dcm. A leading colon marks a relative path, so the second name gets no leading
    // backslash.
    EXPECT_EQ(mac.m_ImageFiles[0], "\\Studies\\a.dcm");
    EXPECT_EQ(mac.m_ImageFiles[1], "Studies\\b.dcm");
    EXPECT_EQ(mac.m_nPathType, 1);

    // The older extension reads like any other; a listed bare name is found beside the saver.
    WriteText(dir.file("old.Qvmulti"), Saver(Line("study type", "intf") + Line("number of image files", "1")
                                             + Line("image file", "a.dcm")));
    CStudySaver *old = new CStudySaver;
    CPtStdy *made = old->MakeStudy(dir.file("old.Qvmulti").c_str(), nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_Files->GetAt(0)->m_Path, dir.file("a.dcm"));
    // The study made above goes with its saver, so it must not be used or deleted after this.
    delete old;  // the saver goes first this time
}

// Files past the 64 KB head that the first key is judged from: each reads
// (or fails) exactly as it would read whole; a large image is turned down
// without being read whole (its memory is measured by the large-object
// benchmark).
TEST_F(SaverTest, LargeFilesAreJudgedByTheirFirstKeyAsWhenReadWhole)
{
    TempFolder dir("saver_large");
    // With 80 letters and a number in each name, a line takes about 121 bytes and the thousand
    // lines about 121,000, well past the 65,536 bytes of the head.
    std::string longNames = Line("number of image files", "1000");
    for (int i = 0; i < 1000; ++i)
        longNames += Line("image file", std::string(80, 'n') + std::to_string(i));
    // 102,400 bytes of filler, enough on its own to push a case past the head.
    const std::string tail(100 * 1024, 'z');
    struct Case {
        const char *label;
        std::string text;
        bool reads;
        std::string failure;  // empty: none
    };
    // The blanks take 71,680 bytes, so the first key lies beyond the head and reading has to go on
    // to find it. The case with an x line of the same length shows that a long first line without
    // a key is refused, even though a proper opening line follows.
    const Case cases[] = {
        {"saver past the head", Saver(longNames), true, ""},
        {"DICOM image", std::string(128, '\0') + "DICM" + tail, false, ""},
        {"saver after a head of blanks", std::string(70 * 1024, ' ') + Saver(Line("patient id", "P")), true, ""},
        {"first line past the head", std::string(70 * 1024, 'x') + "\r\n" + Saver(""), false, ""},
        {"other key first", Line("patient id", "A") + tail, false, ""},
        {"bad value in the first key", Line("is autorow", "maybe") + tail, false, "Illegal boolean value."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Guards the cases themselves: a text that fitted into the head would pass without testing
        // anything about large files.
        ASSERT_GT(c.text.size(), 64u * 1024);
        WriteText(dir.file("s.qvm"), c.text);
        CStudySaver saver;
        saver.SetFileName(dir.file("s.qvm").c_str());
        // Starts as false so that it keeps that value when ReadSaver raises, which the bad boolean
        // case relies on.
        bool read = false;
        EXPECT_EQ(Failure([&] { read = saver.ReadSaver(); }), c.failure.empty() ? "no failure" : c.failure);
        EXPECT_EQ(read, c.reads);
        EXPECT_EQ(saver.IsRead(), c.reads);
    }
    CStudySaver saver;
    saver.SetFileName(dir.file("s.qvm").c_str());
    WriteText(dir.file("s.qvm"), Saver(longNames));
    ASSERT_TRUE(saver.ReadSaver());
    EXPECT_EQ(saver.m_nImageFilesRead, 1000);
    EXPECT_EQ(saver.m_ImageFiles[999], std::string(80, 'n') + "999");
}

TEST_F(SaverTest, IndexRecordsAndChecksum)
{
    std::string record = "index info :=\r\n" + Line("version of keys", "1.0") + Line("study type", "TIFF")
                         + Line("patient name", "Roe") + Line("number of images", "12")
                         + Line("number of intervals", "8") + Line("compressed size", "777");
    CStudySaver saver;
    // An index record uses the same key lines as a saver but opens with "index info", and is read
    // from a buffer with a length instead of a file.
    EXPECT_TRUE(saver.ReadIndex(record.data(), record.size()));
    EXPECT_EQ(saver.m_nStudyType, STUDY_TYPE_TIFF);
    EXPECT_FLOAT_EQ(saver.m_fVersion, 1.0f);
    EXPECT_EQ(saver.m_nCompressedSize, 777);
    EXPECT_EQ(saver.GetIndexInfo().numTimeSlots, 8);
    // A saver's opening line is no index record, so the answer is false. The temporary strings
    // live until the end of the full expression, so the pointer stays valid during the call.
    EXPECT_FALSE(saver.ReadIndex(Saver("").data(), Saver("").size()));
    // A null buffer with a length raises, where a record of the wrong kind only returns false.
    EXPECT_EQ(Failure([&] { saver.ReadIndex(nullptr, 3); }), "Null buffer passed");

    CStudySaver empty;
    std::int32_t zero = empty.ComputeSaverChecksum();
    EXPECT_NE(zero, 0);  // the fixed substitute for a sum of 0
    empty.m_nWidth = 64;
    EXPECT_NE(empty.ComputeSaverChecksum(), zero);
}

TEST_F(SaverTest, FactoryByStudyType)
{
    const std::pair<int, const char *> classes[] = {
        {1, "CADACStdy"},  {3, "CPtStdyAVI"},  {7, "CGEStdy"},      {9, "CICONStdy"},   {13, "CJPEGStdy"},
        {15, "CMultiStdy"}, {19, "CPickerStdy"}, {21, "CPictStdy"}, {24, "CSMVStdy"},   {25, "CBrondiTransferStudy"},
        {28, "CToshibaStdy"},
    };
    for (auto &[number, name] : classes)
        EXPECT_STREQ(StudyClassName(number), name) << number;
    // GE5X is a known type code with no class behind it, so it passes the reading of a saver and
    // fails only when the study is to be made.
    EXPECT_EQ(StudyClassName(STUDY_TYPE_GE5X), nullptr);
    EXPECT_EQ(StudyTypeFromCode("GE5X"), STUDY_TYPE_GE5X);
    EXPECT_EQ(StudyTypeFromCode("gif"), 0);

    TempFolder dir("saver_factory");
    WriteText(dir.file("a.dcm"), "x");
    // Writes a saver of the given type with one existing image file and makes its study. The
    // result carries its saver with it, so the caller deletes only the study.
    auto make = [&](const std::string &type, const std::string &more) {
        WriteText(dir.file("s.qvm"), Saver(Line("study type", type) + Line("number of image files", "1")
                                           + Line("image file", "a.dcm") + more));
        CStudySaver *saver = new CStudySaver;
        CPtStdy *study = nullptr;
        try {
            study = saver->MakeStudy(dir.file("s.qvm").c_str(), nullptr);
        } catch (...) {
            // When MakeStudy raises or returns null, no study has taken over the saver, so it is
            // freed here. The bare throw passes the same exception on to Failure or Caught.
            delete saver;
            throw;
        }
        if (!study)
            delete saver;
        return study;
    };
    EXPECT_EQ(Failure([&] { make("ge5x", ""); }), "Unknown study saver type.");
    EXPECT_EQ(Failure([&] { delete make("jpeg", ""); }), "The study class CJPEGStdy is not part of this program.");
    // JPEG needs a class this program can make, or the call would stop at the error above before
    // it looked at the study files. SetUp does not save this type, so the test puts the name back
    // itself.
    SetStudyClassName(STUDY_TYPE_JPEG, "CCompanionTestStdy");
    CBrondiException *e = Caught([&] { make("jpeg", Line("number of study files", "1") + Line("study file", "x.qvm")); });
    ASSERT_NE(e, nullptr);
    char expected[80];
    // The message pads the base name to 32 columns and the extension to 12, both on the left. That
    // makes 74 characters, which fit the buffer with the terminator.
    std::snprintf(expected, sizeof expected, "Invalid study object passed[%32s%12s].", "s", "qvm");
    EXPECT_EQ(MessageOf(e), expected);
    SetStudyClassName(STUDY_TYPE_JPEG, "CJPEGStdy");
    // The same mistake makes ReadSaver raise, as the hand-written cases show, but MakeStudy
    // answers it with null. Errors from choosing the class, as above, do pass through MakeStudy.
    EXPECT_EQ(make("intf", Line("number of image files", "2")), nullptr);  // a second list is refused: no study
    WriteText(dir.file("s.qvm"), Saver(Line("study type", "intf") + Line("number of image files", "1")
                                       + Line("image file", "missing.dcm")));
    CStudySaver missing;
    // A listed file that does not exist gives null. The saver then holds no study, so it can live
    // on the stack.
    EXPECT_EQ(missing.MakeStudy(dir.file("s.qvm").c_str(), nullptr), nullptr);
    EXPECT_EQ(missing.GetStudy(), nullptr);
    CStudySaver absent;
    EXPECT_EQ(absent.MakeStudy(dir.file("nothing.qvm").c_str(), nullptr), nullptr);
}

// The first listed file belongs to the study itself, while each one after it gets a study of its
// own as owner. The kind given to these files depends on the study type: 26 for a further TIFF
// file, and 5 for a further DICOM file, whose first file has 4.
TEST_F(SaverTest, FurtherFilesGetTheirOwnStudies)
{
    TempFolder dir("saver_further");
    for (const char *n : {"a", "b", "c"})
        CCompanionTestStdy::WriteFiles(dir.file(std::string(n) + ".cth"), std::string(n) + ".raw", "Doe", "1", "S", 1,
                                       1, n);
    std::string list = Line("number of image files", "3") + Line("image file", "a.cth") + Line("image file", "b.cth")
                       + Line("image file", "c.cth");
    WriteText(dir.file("s.qvm"), Saver(Line("study type", "tiff") + list));
    CStudySaver *saver = new CStudySaver;
    CPtStdy *tiff = saver->MakeStudy(dir.file("s.qvm").c_str(), nullptr);
    ASSERT_NE(tiff, nullptr);
    ASSERT_EQ(tiff->m_Files->GetSize(), 3);
    EXPECT_EQ(tiff->m_Files->GetAt(0)->m_Owner, tiff);
    for (int i = 1; i < 3; ++i) {
        CFDS *f = tiff->m_Files->GetAt(i);
        EXPECT_EQ(f->m_Kind, 26);
        ASSERT_NE(f->m_Owner, nullptr);
        EXPECT_NE(f->m_Owner, tiff);
        EXPECT_EQ(f->m_Owner->m_Path, f->m_Path.c_str());
    }
    // The files are chained by index, not by pointer: 0 leads to 1, and -1 at the last file ends
    // the chain.
    EXPECT_EQ(tiff->m_Files->GetAt(0)->m_NextFile, 1);
    EXPECT_EQ(tiff->m_Files->GetAt(2)->m_NextFile, -1);
    EXPECT_EQ(tiff->m_NumSourceFiles, 3);
    delete tiff;

    // A further file whose header does not read makes no study.
    WriteText(dir.file("b.cth"), "not a header");
    CStudySaver bad;
    // One unreadable header among the three is enough to give up the whole study; the files that
    // do read are not returned on their own.
    EXPECT_EQ(bad.MakeStudy(dir.file("s.qvm").c_str(), nullptr), nullptr);

    WriteText(dir.file("s.qvm"), Saver(Line("study type", "DICM") + Line("number of image files", "2")
                                       + Line("image file", "a.cth") + Line("image file", "c.cth")));
    CStudySaver *dicom = new CStudySaver;
    CPtStdy *made = dicom->MakeStudy(dir.file("s.qvm").c_str(), nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_Files->GetAt(0)->m_Kind, 4);
    EXPECT_EQ(made->m_Files->GetAt(1)->m_Kind, 5);
    delete made;
}

TEST_F(SaverTest, CopyUniqueReplacesTheFileEntries)
{
    TempFolder dir("saver_copy");
    TempFolder out("saver_copy_out");
    WriteText(dir.file("s.qvm"),
              Saver(Line("study type", "intf") + Line("number of image files", "3") + Line("image file", "a")
                    + Line("image file", "b") + Line("image file", "c") + Line("using full path", "1")
                    + Line("study name", "p") + Line("study displayed", "1")
                    + Line("clip rectangle main view", "1, 3, 2, 4") + Line("window pos upper left", "-5, 7")
                    + Line("contrast up value", "0.5") + Line("is autorow", "TRUE")));
    CStudySaver saver;
    saver.SetFileName(dir.file("s.qvm").c_str());
    ASSERT_TRUE(saver.ReadSaver());
    // The file holds the rectangle as a, c, b, d, so "1, 3, 2, 4" is kept in memory as 1, 2, 3, 4.
    // Writing swaps the middle pair back, which the check on the copied text confirms below.
    EXPECT_EQ(saver.m_Pages.GetPage(0).views[VIEW_MAIN].clip[1], 2);  // held a, b, c, d
    WriteText(out.file("n1"), "1");
    WriteText(out.file("n2"), "2");
    CFDS n1, n2;
    ASSERT_TRUE(n1.InitFromPath(out.file("n1").c_str()));
    ASSERT_TRUE(n2.InitFromPath(out.file("n2").c_str()));
    CFDSList files, none;
    files.Add(&n1);
    files.Add(&n2);
    // Occupies the name the copy would take, so CopyUnique has to choose another and leave this
    // file as it is.
    WriteText(out.file("s.qvm"), "taken");
    CFDS *copy = saver.CopyUnique(out.path().string().c_str(), files, none, none);
    // The list holds the addresses of n1 and n2, which live on the stack, so it is emptied before
    // it is destroyed.
    files.RemoveAll();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->m_Path, out.file("s.qvm"));  // the name was taken
    EXPECT_EQ(ReadText(out.file("s.qvm")), "taken");
    // The text is read while copy still exists, because the path belongs to it; the caller owns
    // the returned entry and deletes it next.
    std::string text = ReadText(copy->m_Path);
    delete copy;
    // Searching for the joined lines checks order and position too: the two new names stand
    // together, directly before the path setting. That setting changes from 1 to 0, as the copy
    // lists bare names.
    EXPECT_NE(text.find(Line("image file", "n1") + Line("image file", "n2") + Line("using full path", "0")),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("image file := c"), std::string::npos);
    EXPECT_NE(text.find(Line("clip rectangle main view", "1, 3, 2, 4")), std::string::npos);
    EXPECT_NE(text.find(Line("window pos upper left", "-5, 7")), std::string::npos);
    // Values are written in one fixed form whatever the source used: 0.5 gets six decimals, and
    // TRUE becomes lower case.
    EXPECT_NE(text.find(Line("contrast up value", "0.500000")), std::string::npos);
    EXPECT_NE(text.find(Line("is autorow", "true")), std::string::npos);
}

TEST_F(SaverTest, WritingReplacesTheFileWhole)
{
    TempFolder dir("saver_write");
    CCompanionTestStdy *study = CCompanionTestStdy::MakeWithSaver(dir.path().string(), "heart");
    std::string path = study->GetSaverName();
    std::string before = ReadText(path);
    // A saver path that cannot be replaced: the failure is raised and nothing is left behind.
    CString kept = study->m_Saver->GetFileName();
    // A folder with something in it cannot be replaced by a file, so the write must fail at this
    // path.
    fs::create_directory(dir.file("blocked.qvm"));
    fs::create_directory(dir.file("blocked.qvm/inside"));
    study->m_Saver->SetFileName(dir.file("blocked.qvm").c_str());
    CBrondiException *e = Caught([&] { study->m_Saver->WriteStudyDesc(); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetCategoryList()[0], "File error");
    e->Delete();
    int entries = 0;
    // Counts leftover work files; each comparison adds 0 or 1.
    for (auto &entry : fs::directory_iterator(dir.path()))
        entries += entry.path().string().find(".tmp") != std::string::npos;
    EXPECT_EQ(entries, 0);
    study->m_Saver->SetFileName(kept);
    // The failed write went to the other path, and the study's own saver file must still hold the
    // same bytes.
    EXPECT_EQ(ReadText(path), before);

    // A changed page list rewrites; the saver's own, unchanged list writes nothing.
    CSeriesPageList pages = study->m_Saver->m_Pages;
    // The copy of the page list is changed, not the saver's own, so SaveEverything sees a
    // difference and writes.
    pages.GetPage(0).studyName = "Stress page";
    pages.GetPage(0).studyDisplayed = 1;
    study->m_Saver->SaveEverything(pages);
    EXPECT_NE(ReadText(path).find(Line("study name", "Stress page")), std::string::npos);
    // With the file gone, even a write of identical text would show, because the file would exist
    // again.
    fs::remove(path);
    study->m_Saver->SaveEverything(study->m_Saver->m_Pages);
    EXPECT_FALSE(fs::exists(path));
    // Called directly, since SaveEverything has just left the folder without a saver file.
    study->m_Saver->WriteStudyDesc();

    // The index record of the study.
    study->m_Saver->PutIndxInfo(dir.file("index.txt").c_str());
    std::string index = ReadText(dir.file("index.txt"));
    // Checks the start of the record only. The index carries version 1.0 in its keys line,
    // although the saver file of the same study says 3.0.
    EXPECT_EQ(index.rfind("                      index info := \r\n" + Line("version of keys", "1.0"), 0), 0u);
    CStudySaver back;
    EXPECT_TRUE(back.ReadIndex(index.data(), index.size()));
    EXPECT_EQ(back.m_nNumImageFiles, 1);
    delete study;
}

// Constructing a study with a missing path raises nothing; the error comes once GetFingerprint
// needs the file, and its message names the path.
TEST_F(SaverTest, MissingMainFileIsAFileError)
{
    CCompanionTestStdy study("/nonexistent/corvane/heart.cth", 10);
    CBrondiException *e = Caught([&] { study.GetFingerprint(nullptr); });
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->GetMessageList()[0].str().find("/nonexistent/corvane/heart.cth"), std::string::npos);
    EXPECT_EQ(e->GetCategoryList()[0], "File error");
    // Caught hands over the exception object, so the test must release it with Delete once the
    // messages have been checked.
    e->Delete();
}
