// The anatomy every format class shares, on the test format and on the
// format classes: probe results with the file left closed, the cached
// header, the summary flow, copies, the one-file rule and the reader factory.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "CompanionTestStdy.h"
#include "FDS.h"
#include "GIFStdy.h"
#include "ImageBuffers.h"
#include "JPEGStdy.h"
#include "StudyProbe.h"
#include "StudySaver.h"
#include "StudyFactory.h"
#include "support/BrondiFailure.h"
#include "support/TempFolder.h"

namespace {
// 3 x 2 pixels, two images of two time slots; sample s of the file is s.
void WriteStudy(const TempFolder &dir, const std::string &base, int width = 3)
{
    // Width 3 gives 3 * 2 * 2 * 2 = 24 samples of 16 bits, low byte first with a zero high byte.
    // The widest use, 9, makes 72, so each sample number still fits in the low byte.
    std::string data;
    for (int s = 0; s < width * 2 * 2 * 2; ++s) {
        data += static_cast<char>(s);
        data += '\0';
    }
    CCompanionTestStdy::WriteFiles(dir.file(base + ".cth"), base + ".raw", "Doe^Jane", "ID7", "Rest", 2, 2, data,
                                   width, 2, 16);
}

// Can be created through its runtime class like a reader, but does not derive from CImage, so what
// fails in InitImage is its type and not its creation.
class CNotAnImage : public CObject {
    DECLARE_DYNCREATE(CNotAnImage)
};
IMPLEMENT_DYNCREATE(CNotAnImage, CObject)

// A format whose reader class is not an image class.
class CWrongReaderStdy : public CFormatStdy<CWrongReaderStdy> {
public:
    static constexpr const char *kTypeCode = "test";
    static constexpr const char *kTypeName = "Wrong reader";
    // Success without a file, and one image in the summary below, let InitImage(0) pass its range
    // check and get as far as making the reader.
    std::int16_t ReadHead() { return 0; }
    void FillStdyInfo(StudyInfo &info) { info.numImages = 1; }
    static const CRuntimeClass *ReaderClass() { return RUNTIME_CLASS(CNotAnImage); }
    void InitReader(CImage &, int) {}
};
}  // namespace

TEST(FormatContract, ProbeResultsLeaveTheFileClosed)
{
    TempFolder dir("contract");
    WriteStudy(dir, "heart");
    std::ofstream(dir.file("text.cth")) << "Not a header\n";
    std::ofstream(dir.file("tiny.cth")) << "CT";
    struct Case {
        std::string file;
        // 0 accepts the file; 2 refuses one that starts with other text, 1 one that is too short,
        // here two bytes, and -2 one that is not there.
        int result;
    } cases[] = {{dir.file("heart.cth"), 0}, {dir.file("text.cth"), 2}, {dir.file("tiny.cth"), 1},
                 {dir.file("missing.cth"), -2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        CCompanionTestStdy study;
        EXPECT_EQ(study.OpenStdyFile(c.file.c_str()), c.result);
        EXPECT_EQ(study.m_File, nullptr);
        EXPECT_FALSE(study.m_HeadRead);  // the probe reads no header
    }
    // A shell format recognises nothing yet.
    CJPEGStdy jpeg;
    EXPECT_EQ(jpeg.OpenStdyFile(dir.file("heart.cth").c_str()), 1);
    EXPECT_EQ(jpeg.m_File, nullptr);
}

TEST(FormatContract, HeaderIsReadOnceAndTheSummaryKept)
{
    TempFolder dir("contract");
    WriteStudy(dir, "heart");
    CCompanionTestStdy study(dir.file("heart.cth").c_str(), 0);
    EXPECT_EQ(study.GetHead(), 0);
    EXPECT_EQ(study.m_MatrixWidth, 3);
    // The file now says 9 while the study has read 3; keeping 3 shows that the second GetHead did
    // not go back to the disk.
    WriteStudy(dir, "heart", 9);
    EXPECT_EQ(study.GetHead(), 0);  // read once: the change is not seen
    EXPECT_EQ(study.m_MatrixWidth, 3);

    StudyInfo info;
    EXPECT_EQ(study.GetStdyInfo(nullptr), 0);  // fills its own record only
    EXPECT_EQ(study.m_Info.valid, 1);
    // With the header file gone, the next call has to serve what the study keeps in memory.
    std::remove(dir.file("heart.cth").c_str());
    EXPECT_EQ(study.GetStdyInfo(&info), 0);  // the kept record, without the file
    EXPECT_STREQ(info.patientName, "Doe^Jane");
    EXPECT_STREQ(info.typeName, "Companion test study");
    EXPECT_STREQ(info.fileName, "heart.cth");
    EXPECT_EQ(info.numImages, 2);
    // Compares the records byte for byte, padding and the unused ends of texts included, so the
    // summary has to be handed over as a block; copying field by field could fail here.
    EXPECT_EQ(std::memcmp(&info, &study.m_Info, sizeof info), 0);

    // A header that cannot be opened is an input failure; a cut one is not usable.
    CCompanionTestStdy gone(dir.file("heart.cth").c_str(), 10);
    // A missing file raises an exception, while a readable but incomplete one makes GetHead return
    // 3 and leaves m_HeadRead false. GetStdyInfo then turns that result into an exception of its
    // own.
    CBrondiException *e = Caught([&] { gone.GetHead(); });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->GetCategoryList()[0], "reading study data");
    e->Delete();
    std::ofstream(dir.file("cut.cth")) << "CTH1\nname=x\nwidth=3\nhei";
    CCompanionTestStdy cut(dir.file("cut.cth").c_str(), 0);
    EXPECT_EQ(cut.GetHead(), 3);
    EXPECT_FALSE(cut.m_HeadRead);
    EXPECT_EQ(Failure([&] { cut.GetStdyInfo(nullptr); }), "Invalid study");
}

TEST(FormatContract, CopiesReadTheirHeaderAgain)
{
    TempFolder dir("contract");
    WriteStudy(dir, "heart");
    CCompanionTestStdy study(dir.file("heart.cth").c_str(), 0);
    study.GetFDSList();
    StudyInfo info;
    study.GetStdyInfo(&info);
    std::unique_ptr<CPtStdy> copy(study.DuplicateMe());
    EXPECT_STREQ(copy->GetRuntimeClass()->m_lpszClassName, "CCompanionTestStdy");
    EXPECT_FALSE(copy->m_HeadRead);
    StudyInfo copied;
    copy->GetStdyInfo(&copied);
    EXPECT_EQ(std::memcmp(&info, &copied, sizeof info), 0);
    // The copy's summary above cannot have read the header: GetHead reads once, so the width would
    // be stuck at 3. The summary came over with the copy, and the first header read happens below
    // and finds 5.
    WriteStudy(dir, "heart", 5);
    EXPECT_EQ(copy->GetHead(), 0);
    EXPECT_EQ(static_cast<CCompanionTestStdy &>(*copy).m_MatrixWidth, 5);
    EXPECT_EQ(study.m_MatrixWidth, 3);

    // The path-and-size constructor keeps at most 511 characters and reads nothing.
    std::string longPath(600, 'a');
    CCompanionTestStdy sized(longPath.c_str(), 77);
    EXPECT_EQ(std::strlen(sized.m_Path), 511u);
    EXPECT_EQ(sized.m_FileSize, 77);
    EXPECT_FALSE(sized.m_HeadRead);
}

TEST(FormatContract, SingleFileFormatsRefuseCopiesOfSeveralFiles)
{
    struct Case {
        CPtStdy *study;
        const char *category;
    } cases[] = {{new CJPEGStdy, "Jpeg studies can have only 1 file/image"}, {new CGIFStdy, ""}};
    for (const Case &c : cases) {
        std::unique_ptr<CPtStdy> study(c.study);
        SCOPED_TRACE(study->GetRuntimeClass()->m_lpszClassName);
        study->AddFile(new CFDS);
        std::unique_ptr<CPtStdy> one(study->DuplicateMe());
        EXPECT_EQ(one->m_Files->GetSize(), 1);
        study->AddFile(new CFDS);
        // The delete frees a copy should one be returned; with two files the exception comes
        // first.
        CBrondiException *e = Caught([&] { delete study->DuplicateMe(); });
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->GetMessageList()[0], "Unexpected number of files.");
        EXPECT_STREQ(e->GetCategoryList()[0], c.category);
        // rfind with position 0 can match only at the start, so the context has to begin with the
        // class name and ::CopyMe.
        EXPECT_EQ(e->GetContextList()[0].str().rfind(std::string(study->GetRuntimeClass()->m_lpszClassName) + "::CopyMe", 0), 0u)
            << e->GetContextList()[0].str();
        e->Delete();
    }
}

TEST(FormatContract, ReadersComeFromTheFormatsFactory)
{
    TempFolder dir("contract");
    WriteStudy(dir, "heart");
    CCompanionTestStdy study(dir.file("heart.cth").c_str(), 0);
    CImage *image = nullptr;
    // The study has two images, so 0 and 1 are valid; 2 and -1 are the nearest indices outside at
    // each end. The caller's pointer stays null on both failures.
    EXPECT_EQ(Failure([&] { study.InitImage(2, &image); }), "Asked to create an image object for non existant image");
    EXPECT_EQ(Failure([&] { study.InitImage(-1, &image); }), "Asked to create an image object for non existant image");
    EXPECT_EQ(image, nullptr);

    CImageList *list = nullptr;
    study.GetImageList(&list);
    ASSERT_EQ(list->GetSize(), 2);
    CImage *second = list->GetAt(1);
    EXPECT_STREQ(second->GetRuntimeClass()->m_lpszClassName, "CCompanionTestImage");
    EXPECT_EQ(second->GetOwner(), &study);
    // The path is that of the data file named in the header, not of the header file the study was
    // opened with.
    EXPECT_STREQ(second->GetPath(), dir.file("heart.raw").c_str());
    EXPECT_EQ(second->GetRawBuffer(), nullptr);  // nothing read yet
    // Three frames of 3 x 2 samples lie before this one, so it starts at sample 3 * 6 = 18.
    second->GetImage(1);  // image 1, slot 1: samples 18..23 of the file
    std::vector<int> pixels;
    for (int i = 0; i < 6; ++i)
        pixels.push_back(second->GetPixelValue(i));
    EXPECT_EQ(pixels, (std::vector<int>{18, 19, 20, 21, 22, 23}));
    EXPECT_EQ(second->m_File, nullptr);  // closed once the pixels are read

    // Images past the data file's 32-bit offsets are refused, not wrapped round.
    CCompanionTestStdy::WriteFiles(dir.file("big.cth"), "big.raw", "Big", "B", "Rest", 5000, 1, "", 1000, 1000, 16);
    // One image takes 1000 * 1000 * 2 = 2,000,000 bytes. Image 1000 starts at 2,000,000,000, below
    // 2^31; image 4000 would start at 8,000,000,000, past 32 bits. The data written is empty, so
    // the refusal rests on the header's numbers.
    CCompanionTestStdy big(dir.file("big.cth").c_str(), 0);
    CImage *early = nullptr;
    ASSERT_EQ(big.InitImage(1000, &early), 0);
    delete early;
    EXPECT_EQ(Failure([&] { big.InitImage(4000, &image); }), "Image data offset out of range");

    CWrongReaderStdy wrong;
    // A non-null start value, never dereferenced, so the null found afterwards proves that
    // InitImage cleared the pointer.
    CImage *none = reinterpret_cast<CImage *>(&wrong);
    EXPECT_EQ(wrong.InitImage(0, &none), 1);
    EXPECT_EQ(none, nullptr);
}

TEST(FormatContract, ReaderLeftOpenReportsIt)
{
    TempFolder dir("contract");
    WriteStudy(dir, "heart");
    CCompanionTestStdy study(dir.file("heart.cth").c_str(), 0);
    CImage *image = nullptr;
    ASSERT_EQ(study.InitImage(0, &image), 0);
    std::vector<std::uint8_t> frame(12);
    image->GetRawImage(0, frame.data());  // the first of two frames: the file stays open
    EXPECT_NE(image->m_File, nullptr);
    // Takes away earlier reports, so the single one counted below comes from the delete.
    TakeImageFaultReports();
    delete image;
    std::vector<std::string> reports = TakeImageFaultReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "CCompanionTestImage::~CCompanionTestImage: File left open. (Sanity check)");
}

TEST(FormatContract, TheProbeChainAcceptsTheFormat)
{
    TempFolder dir("contract");
    WriteStudy(dir, "heart");
    // The class for this study type is swapped for the test format; the name handed back is set
    // again at the end, because the swap would otherwise outlast this test.
    const char *saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
    CFDS record;
    ASSERT_TRUE(record.InitFromPath(dir.file("heart.cth").c_str()));
    EXPECT_TRUE(ProbeStudyFile(&record, false));
    EXPECT_EQ(record.m_Kind, STUDY_TYPE_IFILE);
    ASSERT_NE(record.m_Owner, nullptr);
    EXPECT_EQ(record.m_Owner->m_Files->GetSize(), 1);
    // Unlike OpenStdyFile by itself, the chain also reads the header of the file it accepts.
    EXPECT_TRUE(record.m_Owner->m_HeadRead);
    CFDS text;
    std::ofstream(dir.file("notes.txt")) << "text";
    ASSERT_TRUE(text.InitFromPath(dir.file("notes.txt").c_str()));
    EXPECT_FALSE(ProbeStudyFile(&text, false));
    EXPECT_EQ(text.m_Owner, nullptr);
    SetStudyClassName(STUDY_TYPE_IFILE, saved);
}
