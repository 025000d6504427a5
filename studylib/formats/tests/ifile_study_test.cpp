// Interfile studies made by medcon from DICOM files written by the test, and
// headers written by hand: probe, header, summary, images, gathering and the
// file operations that keep the header and its data file together.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BrondiException.h"
#include "support/TextFiles.h"
#include "FDS.h"
#include "StagedStudyFiles.h"
#include "IfileStdy.h"
#include "Image.h"
#include "MultiStdy.h"
#include "RunCapture.h"
#include "support/BrondiFailure.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {
// Reads frame 0 of image n, in the order GetPixelValue numbers the pixels. InitImage hands over an
// image object that the caller must free, so it goes into a unique_ptr at once and is deleted on
// return; the vector is an independent copy.
std::vector<int> ImagePixels(CPtStdy &study, int n)
{
    CImage *image = nullptr;
    study.InitImage(n, &image);
    std::unique_ptr<CImage> hold(image);
    // Called for its effect alone: the returned pointer is dropped, and the values are then taken
    // one by one through GetPixelValue.
    image->GetImage(0);
    std::vector<int> v;
    for (int i = 0; i < image->GetPixelCount(); ++i)
        v.push_back(image->GetPixelValue(i));
    return v;
}

// Joins the pixels of all images, image 0 first, into one vector. Comparing two such vectors
// checks the total pixel count as well as the values: three images of 12 x 16 must give 576
// entries.
std::vector<int> AllPixels(CPtStdy &study)
{
    std::vector<int> all;
    StudyInfo info;
    study.GetStdyInfo(&info);
    for (int n = 0; n < info.numImages; ++n) {
        std::vector<int> v = ImagePixels(study, n);
        all.insert(all.end(), v.begin(), v.end());
    }
    return all;
}

// The script runs once for the whole suite and the tests share its folder. A test that moves,
// deletes or alters a file must therefore first copy it into a TempFolder of its own, or the tests
// after it would see the change.
class MedconFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_folder = new TempFolder("medcon");
        const proc_testing::Ran made =
            proc_testing::RunCapture(
                {"/usr/bin/python3", INTERFILE_SCRIPT_DIR "/make_medcon.py", s_folder->path().string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
    }
    static void TearDownTestSuite() { delete s_folder; }
    static std::string File(const std::string &name) { return s_folder->file(name); }
    // medcon's one-image study (header one.h33, data one.i33) put into folder,
    // its header under headerName.
    static void PutOneImageStudy(const TempFolder &folder, const std::string &headerName = "one.h33")
    {
        // Only the header can be renamed. Its text names one.i33 as the data file, so the data
        // must keep that name to be found.
        fs::copy_file(File("one.h33"), folder.file(headerName));
        fs::copy_file(File("one.i33"), folder.file("one.i33"));
    }
    static TempFolder *s_folder;
};
TempFolder *MedconFiles::s_folder = nullptr;

TEST_F(MedconFiles, OpenWithTheirImages)
{
    // One row per header, with the file of pixel values it must yield. withfolder.h33 shares
    // u16le.expected, so it must give the same pixels as u16le.h33.
    struct Expect {
        const char *header, *expected;
        int width, height, images, bits;
    } cases[] = {
        {"u16le.h33", "u16le.expected", 12, 16, 3, 16}, {"u16be.h33", "u16be.expected", 12, 16, 3, 16},
        {"s16be.h33", "s16be.expected", 8, 10, 1, 16},  {"s16le.h33", "s16le.expected", 8, 10, 1, 16},
        {"u8.h33", "u8.expected", 12, 16, 3, 8},        {"one.h33", "one.expected", 5, 6, 1, 16},
        {"withfolder.h33", "u16le.expected", 12, 16, 3, 16},
    };
    for (const Expect &c : cases) {
        SCOPED_TRACE(c.header);
        CIfileStdy study(File(c.header).c_str(), 0);
        // The probe and the header read run on the same object, so a successful probe must leave
        // the study fit for GetHead.
        ASSERT_EQ(study.OpenStdyFile(File(c.header).c_str()), 0);
        ASSERT_EQ(study.GetHead(), 0);
        StudyInfo info;
        study.GetStdyInfo(&info);
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.numImages, c.images);
        EXPECT_EQ(info.bitsPerPixel, c.bits);
        EXPECT_STREQ(info.patientName, "Doe Jane");
        EXPECT_STREQ(info.patientId, "P123");
        EXPECT_STREQ(info.typeCode, "intf");
        EXPECT_STREQ(info.date, "20240131");
        EXPECT_EQ(std::string(study.GetModality()), "NM");
        const std::string raw = ReadText(File(c.expected));
        // An expected file holds its pixels as raw ints of four bytes in the machine's byte order,
        // whatever the depth of the study. An 8-bit study of three 12 x 16 images thus needs 576 x
        // 4 = 2304 bytes.
        std::vector<int> want(raw.size() / 4);
        std::memcpy(want.data(), raw.data(), raw.size());
        EXPECT_EQ(AllPixels(study), want);
    }
}

TEST_F(MedconFiles, ProbeRefusesShortAndForeignFiles)
{
    TempFolder folder("intf_probe");
    // The right opening key in a file of just 14 + 26 = 40 bytes: result 2 must come from the
    // length, not from the content.
    WriteText(folder.file("short.h33"), std::string("!INTERFILE :=\n") + std::string(26, ' '));
    // One object probes the three files in turn. The last must be accepted after two refusals, so
    // a refused probe may leave nothing behind that spoils the next one.
    CIfileStdy study;
    EXPECT_EQ(study.OpenStdyFile(folder.file("short.h33").c_str()), 2);
    EXPECT_EQ(study.OpenStdyFile(File("u16.dcm").c_str()), 3);
    EXPECT_EQ(study.OpenStdyFile(File("u16le.h33").c_str()), 0);
}

TEST_F(MedconFiles, UniqueCopyKeepsTheDataOffset)
{
    // medcon's header and data, the data moved 100 bytes into its file.
    TempFolder source("intf_copy_src"), target("intf_copy_dst");
    std::string header = ReadText(File("u16le.h33"));
    const std::string from = "!data offset in bytes := 0";
    // Stops here if the key is written differently: replace with a position of npos would throw
    // instead of giving a readable failure.
    ASSERT_NE(header.find(from), std::string::npos);
    header.replace(header.find(from), from.size(), "!data offset in bytes := 100");
    header += std::string(5000, ';') + "\n";  // a header longer than the reader's window
    WriteText(source.file("s.h33"), header);
    // The 100 filler bytes match the offset now in the header. A reader that ignored the offset
    // would take them for fifty 16-bit pixels of 0x7878 = 30840, and the pixel comparisons would
    // fail.
    WriteText(source.file("u16le.i33"), std::string(100, 'x') + ReadText(File("u16le.i33")));
    // Both names are occupied, so the copies must take other names and the header has to be
    // rewritten to point at the new data file.
    WriteText(target.file("s.h33"), "taken");
    WriteText(target.file("u16le.i33"), "taken");
    CIfileStdy study(source.file("s.h33").c_str(), 0);
    ASSERT_EQ(study.GetHead(), 0);
    CFDS *record = (*study.GetFDSList())[0];
    CFDS *data = nullptr;
    // Returns the record of the header's copy and puts that of the data file's copy in the last
    // argument. The caller owns both records, while the source record stays in the study's list.
    std::unique_ptr<CFDS> copy(study.CopyOurFileUnique(record, target.path().c_str(), &data));
    std::unique_ptr<CFDS> dataCopy(data);
    ASSERT_TRUE(copy && dataCopy);
    EXPECT_NE(copy->m_Path, target.file("s.h33"));
    const std::string written = ReadText(copy->m_Path);
    // The copy's header is written anew, not copied byte for byte: the spacing around := and the
    // CRLF line ends are part of what is expected, and the '!' marks of the source are gone.
    EXPECT_NE(written.find("name of data file  := " + dataCopy->m_Name + "\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("data offset in bytes  :=  100\r\n"), std::string::npos) << written;
    EXPECT_EQ(written.find('!'), std::string::npos);
    EXPECT_NE(written.find("end of interfile  := \r\n"), std::string::npos);
    CIfileStdy copied(copy->m_Path.c_str(), 0);
    ASSERT_EQ(copied.GetHead(), 0);
    // Agreement with the source alone would not reveal a mistake made in reading both, so the
    // pixels are also checked against the script's own values below.
    EXPECT_EQ(AllPixels(copied), AllPixels(study));
    const std::string raw = ReadText(File("u16le.expected"));
    std::vector<int> want(raw.size() / 4);
    std::memcpy(want.data(), raw.data(), raw.size());
    EXPECT_EQ(AllPixels(copied), want);
}

// The unique copy of a whole study stages the header and its data file and
// gives them their names together: the header it writes is the one the
// direct copy writes, naming the data file's copy, and nothing of either
// shows before the set is published.
TEST_F(MedconFiles, StagedUniqueCopyWritesTheDirectCopysHeader)
{
    TempFolder source("intf_stage_src"), direct("intf_stage_direct"), staged("intf_stage_staged");
    WriteText(source.file("s.h33"), ReadText(File("u16le.h33")));
    WriteText(source.file("u16le.i33"), ReadText(File("u16le.i33")));
    // Both destinations start with the same names taken, so the direct and the staged copy face
    // the same clash.
    for (const TempFolder *target : {&direct, &staged}) {
        WriteText(target->file("s.h33"), "taken");
        WriteText(target->file("u16le.i33"), "taken");
    }
    CIfileStdy study(source.file("s.h33").c_str(), 0);
    ASSERT_EQ(study.GetHead(), 0);
    CFDS *record = (*study.GetFDSList())[0];
    CFDS *data = nullptr;
    std::unique_ptr<CFDS> copy(study.CopyOurFileUnique(record, direct.path().c_str(), &data));
    std::unique_ptr<CFDS> dataCopy(data);
    ASSERT_TRUE(copy && dataCopy);

    CStagedStudyFiles set(staged.path().string());
    // The pointer still refers to the record that dataCopy owns. Left as it was, a staging call
    // that did not set it would lead to that record being deleted twice.
    data = nullptr;
    std::unique_ptr<CFDS> stagedCopy(study.StageOurFileUnique(record, set, &data));
    std::unique_ptr<CFDS> stagedData(data);
    ASSERT_TRUE(stagedCopy && stagedData);
    // The records carry their final paths before Publish, but no file may exist there yet.
    EXPECT_FALSE(fs::exists(stagedCopy->m_Path));
    EXPECT_FALSE(fs::exists(stagedData->m_Path));
    ASSERT_EQ(set.Publish(), 0);
    EXPECT_EQ(ReadText(stagedData->m_Path), ReadText(source.file("u16le.i33")));
    // The two data copies may have been given different names. The direct copy's name is swapped
    // for the staged one in the expected text, and every other byte of the two headers must then
    // agree.
    std::string expected = ReadText(copy->m_Path);
    const std::size_t at = expected.find(dataCopy->m_Name);
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, dataCopy->m_Name.size(), stagedData->m_Name);
    EXPECT_EQ(ReadText(stagedCopy->m_Path), expected);
    EXPECT_EQ(ReadText(staged.file("s.h33")), "taken");
}

// A destination folder named without its trailing separator takes the
// header and its data file inside it, directly or staged, under their own
// names or free ones; the header names the data file's copy and nothing
// appears beside the folder.
TEST_F(MedconFiles, UniqueCopiesLandInsideAFolderNamedWithoutItsSeparator)
{
    // staged chooses which call makes the copy; taken decides whether both file names are occupied
    // beforehand. The four rows cover each combination.
    struct Case {
        const char *name;
        bool staged, taken;
    } cases[] = {
        {"direct, free names", false, false},
        {"direct, taken names", false, true},
        {"staged, free names", true, false},
        {"staged, taken names", true, true},
    };
    TempFolder source("intf_inside_src");
    WriteText(source.file("s.h33"), ReadText(File("u16le.h33")));
    WriteText(source.file("u16le.i33"), ReadText(File("u16le.i33")));
    // One study serves all four cases, so copying or staging it must leave it and its record
    // usable for the next.
    CIfileStdy study(source.file("s.h33").c_str(), 0);
    ASSERT_EQ(study.GetHead(), 0);
    CFDS *record = (*study.GetFDSList())[0];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The destination sits inside a folder of its own so that a misplaced file can be seen:
        // joining the path and the name without a separator would give "dsts.h33" beside "dst"
        // rather than "s.h33" in it.
        TempFolder outer("intf_inside_outer");
        const fs::path target = outer.path() / "dst";
        fs::create_directory(target);
        if (c.taken) {
            WriteText((target / "s.h33").string(), "taken");
            WriteText((target / "u16le.i33").string(), "taken");
        }
        CFDS *data = nullptr;
        std::unique_ptr<CFDS> copy;
        if (c.staged) {
            CStagedStudyFiles set(target.string());
            copy.reset(study.StageOurFileUnique(record, set, &data));
            // Must come before the set goes out of scope at the end of this block, since the
            // copies are read back after it. The records are held outside the block and outlive
            // the set.
            ASSERT_EQ(set.Publish(), 0);
        } else {
            copy.reset(study.CopyOurFileUnique(record, target.string().c_str(), &data));
        }
        std::unique_ptr<CFDS> dataCopy(data);
        ASSERT_TRUE(copy && dataCopy);
        EXPECT_EQ(fs::path(copy->m_Path).parent_path(), target);
        EXPECT_EQ(fs::path(dataCopy->m_Path).parent_path(), target);
        // Compares two truth values: the header keeps its name exactly when that name was free, so
        // a needless renaming fails as well as a missing one.
        EXPECT_EQ(copy->m_Name == "s.h33", !c.taken) << copy->m_Name;
        EXPECT_EQ(ReadText(dataCopy->m_Path), ReadText(source.file("u16le.i33")));
        const std::string written = ReadText(copy->m_Path);
        EXPECT_NE(written.find("name of data file  := " + dataCopy->m_Name + "\r\n"), std::string::npos) << written;
        CIfileStdy copied(copy->m_Path.c_str(), 0);
        ASSERT_EQ(copied.GetHead(), 0);
        EXPECT_EQ(AllPixels(copied), AllPixels(study));
        std::vector<std::string> beside;
        for (const auto &entry : fs::directory_iterator(outer.path()))
            beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"dst"});
    }
}

TEST_F(MedconFiles, MoveAndDeleteTakeTheDataFile)
{
    TempFolder a("intf_move_a"), b("intf_move_b");
    PutOneImageStudy(a);
    {
        // The study lives in an inner scope and is gone before the folders are inspected and the
        // moved header is opened.
        CIfileStdy study(a.file("one.h33").c_str(), 0);
        ASSERT_EQ(study.GetHead(), 0);
        EXPECT_EQ(std::string(study.GetAuxFileName()), a.file("one.i33"));
        // Only the header's record is passed; the data file has to follow because the header names
        // it.
        EXPECT_EQ(study.MoveOurFile((*study.GetFDSList())[0], b.path().c_str()), 0);
    }
    EXPECT_TRUE(fs::exists(b.file("one.h33")) && fs::exists(b.file("one.i33")));
    EXPECT_FALSE(fs::exists(a.file("one.h33")) || fs::exists(a.file("one.i33")));
    CIfileStdy moved(b.file("one.h33").c_str(), 0);
    ASSERT_EQ(moved.GetHead(), 0);
    // Again just the header's record is given. The empty folder afterwards shows that the data
    // file went with it.
    moved.DelOurFile((*moved.GetFDSList())[0]);
    EXPECT_TRUE(fs::is_empty(b.path()));
}

// A copied study takes its data file along: into the folder when neither
// file is there, else into a numbered sub-folder (a data file of the same
// name in the folder counts as a clash, and is never overwritten).
TEST_F(MedconFiles, CopyTakesTheDataFile)
{
    TempFolder a("intf_copy_a"), b("intf_copy_b");
    PutOneImageStudy(a);
    CIfileStdy study(a.file("one.h33").c_str(), 0);
    ASSERT_EQ(study.GetHead(), 0);
    EXPECT_EQ(study.CopyStudy(b.path().c_str()), 0);
    EXPECT_EQ(ReadText(b.file("one.i33")), ReadText(a.file("one.i33")));
    CIfileStdy copied(b.file("one.h33").c_str(), 0);
    ASSERT_EQ(copied.GetHead(), 0);
    EXPECT_EQ(AllPixels(copied), AllPixels(study));

    // Sets up a clash on the data file alone: the header's name is free again, while one.i33
    // belongs to something else. The pair must stay together, so the header may not use its free
    // name and both go to D000.
    fs::remove(b.file("one.h33"));
    WriteText(b.file("one.i33"), "another study's data");
    EXPECT_EQ(study.CopyStudy(b.path().c_str()), 0);
    EXPECT_EQ(ReadText(b.file("one.i33")), "another study's data");
    EXPECT_FALSE(fs::exists(b.file("one.h33")));
    EXPECT_EQ(ReadText(b.file("D000/one.i33")), ReadText(a.file("one.i33")));
    EXPECT_TRUE(fs::exists(b.file("D000/one.h33")));
}

// A combined study of two Interfile studies from two folders whose data
// files share a name is not moved: the second data file could not follow
// its header, and the study would be split between the folders.
TEST_F(MedconFiles, CombinedStudyWhoseDataFilesShareANameIsNotMoved)
{
    TempFolder a("intf_mm_a"), b("intf_mm_b"), target("intf_mm_t");
    PutOneImageStudy(a);
    // Giving the second header another name leaves the data file as the only clash, so the refusal
    // cannot be put down to equal header names.
    PutOneImageStudy(b, "two.h33");
    auto *first = new CIfileStdy(a.file("one.h33").c_str(), 0);
    auto *second = new CIfileStdy(b.file("two.h33").c_str(), 0);
    for (CIfileStdy *study : {first, second}) {
        ASSERT_EQ(study->GetHead(), 0);
        study->GetFDSList();
    }
    first->MakeSaver(a.path().c_str(), nullptr);
    second->MakeSaver(b.path().c_str(), nullptr);
    std::unique_ptr<CMultiStdy> multi(MakeMulti(first, "Pair", nullptr));
    ASSERT_NE(multi, nullptr);
    multi->InsertStudy(second, -1);
    // Result 1 is the refusal. It has to come before any file is touched: the target stays empty
    // and both pairs remain where they were.
    EXPECT_EQ(multi->MoveStudy((target.path().string() + "/").c_str()), 1);
    EXPECT_TRUE(fs::is_empty(target.path()));
    EXPECT_TRUE(fs::exists(a.file("one.h33")) && fs::exists(a.file("one.i33")));
    EXPECT_TRUE(fs::exists(b.file("two.h33")) && fs::exists(b.file("one.i33")));
}

TEST_F(MedconFiles, SingleImageStudiesGather)
{
    TempFolder folder("intf_gather");
    std::string header = ReadText(File("one.h33"));
    const std::string from = "name of data file := one.i33";
    ASSERT_NE(header.find(from), std::string::npos);
    // Both headers come from the same text and differ in the data file's name alone, so nothing
    // else in them can keep the studies apart.
    std::string second = header;
    second.replace(second.find(from), from.size(), "name of data file := two.i33");
    WriteText(folder.file("one.h33"), header);
    WriteText(folder.file("two.h33"), second);
    fs::copy_file(File("one.i33"), folder.file("one.i33"));
    std::string data = ReadText(File("one.i33"));
    // Flips two bits in every byte, for example 0x00 to 0x11. The length stays the same while each
    // pixel changes, so the two images can be told apart below.
    for (char &c : data)
        c = static_cast<char>(c ^ 0x11);
    WriteText(folder.file("two.i33"), data);
    CIfileStdy first(folder.file("one.h33").c_str(), 0);
    // Allocated on the heap because the record below takes it as its m_Owner, unlike first, which
    // stays a local of the test.
    auto *other = new CIfileStdy(folder.file("two.h33").c_str(), 0);
    ASSERT_EQ(first.GetHead(), 0);
    ASSERT_EQ(other->GetHead(), 0);
    first.GetFDSList();
    CFDS record;
    ASSERT_TRUE(record.InitFromPath(folder.file("two.h33").c_str()));
    record.m_Kind = CIfileStdy::kKindHeader;
    record.m_Owner = other;
    other->GetFDSList();
    ASSERT_TRUE(first.IsMyAuxStudy(&record));
    // Being taken in changes the record's kind from header to gathered.
    EXPECT_EQ(record.m_Kind, CIfileStdy::kKindGathered);
    StudyInfo info;
    first.GetStdyInfo(&info);
    EXPECT_EQ(info.numImages, 2);
    CIfileStdy alone(folder.file("two.h33").c_str(), 0);
    // Image 1 of the gathered study must be image 0 of the second file opened by itself, which
    // shows that the index is carried over to the other study.
    EXPECT_EQ(ImagePixels(first, 1), ImagePixels(alone, 0));
    EXPECT_NE(ImagePixels(first, 0), ImagePixels(first, 1));
    // A copy of the study keeps the gathered header with a study of its own.
    std::unique_ptr<CPtStdy> duplicate(first.DuplicateMe());
    EXPECT_EQ(ImagePixels(*duplicate, 1), ImagePixels(alone, 0));
    CImage *image = nullptr;
    // With two images the valid numbers are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(Failure([&] { first.InitImage(2, &image); }), "Invalid image number referenced.");
    CFDS foreign;
    // A record of another kind is turned down with false, not with an exception.
    foreign.m_Kind = 4;
    EXPECT_FALSE(first.IsMyAuxStudy(&foreign));
}

TEST(IfileStudy, PixelsInTheHeaderFileAndJpegLength)
{
    TempFolder folder("intf_inline");
    // The data file named like the header (in another folder) is the header file itself.
    std::string text = "!INTERFILE :=\r\nname of data file := elsewhere/s.hdr\r\nmatrix size [1] := 4\r\n"
                       "total number of images := 1\r\ndata offset in bytes := 256\r\n!END OF INTERFILE :=\r\n";
    // A decoy that really exists at the path the header names. It is long enough to hold 16 bytes
    // at offset 256, so a reader that followed the path would return pixels of 'z' = 122 instead
    // of 0 to 15.
    fs::create_directories(folder.path() / "elsewhere");
    WriteText(folder.file("elsewhere/s.hdr"), std::string(300, 'z'));
    // Pads the header with spaces so that the pixel bytes start exactly at the stated offset of
    // 256.
    text.resize(256, ' ');
    // The length 16 is given explicitly because the first byte is zero and would end a plain C
    // string. One matrix size of 4 stands for both, hence 4 x 4 pixels of one byte.
    WriteText(folder.file("s.hdr"), text + std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16));
    CIfileStdy study(folder.file("s.hdr").c_str(), 0);
    ASSERT_EQ(study.GetHead(), 0);
    // A null name tells that there is no separate data file.
    EXPECT_EQ(study.GetAuxFileName(), nullptr);
    std::vector<int> want;
    for (int i = 0; i < 16; ++i)
        want.push_back(i);
    EXPECT_EQ(ImagePixels(study, 0), want);
    // A JPEG-coded image of 4096 bytes whose data end 2048 bytes after the offset.
    WriteText(folder.file("j.img"), std::string(100 + 2048, 'j'));
    WriteText(folder.file("j.hdr"), "!INTERFILE :=\r\nname of data file := j.img\r\nmatrix size [1] := 64\r\n"
                                "data compression := jpeg\r\ndata offset in bytes := 100\r\ntotal number of images := 1\r\n");
    CIfileStdy jpeg(folder.file("j.hdr").c_str(), 0);
    ASSERT_EQ(jpeg.GetHead(), 0);
    StudyInfo info;
    jpeg.GetStdyInfo(&info);
    // The header states no compressed length, so it follows from the file: 2148 bytes less the
    // offset of 100 leaves 2048. The 64 x 64 image takes 4096 bytes uncompressed, which gives the
    // ratio 2.0 in the format text.
    EXPECT_EQ(jpeg.m_Intf.compressedLength, 2048);
    EXPECT_STREQ(info.formatText, "JPEG,  2.0 : 1");
    EXPECT_EQ(info.compressed, 1);
}

TEST(IfileStudy, BadHeadersAreRefusedCleanly)
{
    TempFolder folder("intf_bad");
    const std::string start = "!INTERFILE :=\nname of data file := d.img\nmatrix size [1] := 4\n";
    // Eight bytes are too few for the 4 x 4 matrix in start, which needs 16 at one byte per pixel,
    // but enough for the 4 x 2 header at the end of the test.
    WriteText(folder.file("d.img"), std::string(8, '\0'));
    // Each text is refused by GetHead with a nonzero result. In the last one 2147483647 squared
    // times 3 is about 1.4e19, beyond the signed 64-bit limit of about 9.2e18, so the size check
    // cannot rely on a plain signed product.
    struct Bad {
        const char *name;
        std::string text;
    } cases[] = {
        {"missing_data", "!INTERFILE :=\nname of data file := absent.img\nmatrix size [1] := 4\n" + std::string(40, ';')},
        {"too_short_data", start + "number of bytes per pixel := 1\ntotal number of images := 1\n"},
        {"long_line", start + "patient name := " + std::string(5000, 'x') + "\ntotal number of images := 1\n"},
        {"truncated", "!INTERFILE :=\nname of data file := d.img\nmatrix size [1] := 4\ntotal number of ima"},
        // Sizes whose product overflows (one size given: it stands for both).
        {"huge_matrix", "!INTERFILE :=\nname of data file := d.img\nmatrix size [2] := 2147483647\n"
                        "number of bytes per pixel := 3\ntotal number of images := 1\n"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(folder.file("s.hdr"), c.text);
        CIfileStdy study(folder.file("s.hdr").c_str(), 0);
        EXPECT_NE(study.GetHead(), 0);
        // After a failed GetHead the study must throw before it fills anything in, which is why a
        // null pointer can be passed here.
        EXPECT_EQ(Failure([&] { study.GetStdyInfo(nullptr); }), "Not a valid Interfile");
    }
    // A header with a key of 300 characters still opens.
    WriteText(folder.file("k.hdr"), start + std::string(300, 'k') + " := 1\ntotal number of images := 1\n"
                                        "number of bytes per pixel := 1\nmatrix size [2] := 2\n");
    CIfileStdy keyed(folder.file("k.hdr").c_str(), 0);
    EXPECT_EQ(keyed.GetHead(), 0);
}
}  // namespace
