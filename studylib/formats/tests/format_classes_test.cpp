// The format classes as the factory makes them: the class of each study-type
// number, the per-file constructors, companion-file rules and taking in the
// further files of a study.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "DicomStdy.h"
#include "FDS.h"
#include "GIFStdy.h"
#include "IfileStdy.h"
#include "PickerStdy.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "TiffStdy.h"
#include "support/BrondiFailure.h"
#include "support/TempFolder.h"

TEST(FormatClasses, FactoryMakesTheClassOfEachStudyType)
{
    struct Row {
        int number;
        const char *name;
        // Answer of a study fresh from the factory, with no header read. CPickerStdy says false
        // here and true further down, once its header shows two time slots.
        bool companions;
    };
    const Row rows[] = {
        {1, "CADACStdy", false},  {3, "CPtStdyAVI", false},  {4, "CDicomStdy", true},
        {7, "CGEStdy", true},     {9, "CICONStdy", false},   {10, "CIfileStdy", true},
        {13, "CJPEGStdy", false}, {15, "CMultiStdy", false}, {19, "CPickerStdy", false},
        {21, "CPictStdy", false}, {24, "CSMVStdy", false},   {25, "CBrondiTransferStudy", true},
        {27, "CTiffStdy", true},  {28, "CToshibaStdy", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // This first study is made and deleted at once, so that an exception from its construction
        // or destruction shows up as text; a second one is made for the checks below.
        EXPECT_EQ(Failure([&] { delete MakeStudyOfType(row.number); }), "no failure");
        std::unique_ptr<CPtStdy> study(MakeStudyOfType(row.number));
        ASSERT_NE(study, nullptr);
        EXPECT_STREQ(study->GetRuntimeClass()->m_lpszClassName, row.name);
        EXPECT_EQ(study->CanHaveAuxStudy(), row.companions);
        EXPECT_TRUE(study->IsUsableStudy());
        std::unique_ptr<CPtStdy> copy(study->DuplicateMe());
        EXPECT_EQ(copy->GetRuntimeClass(), study->GetRuntimeClass());
    }
    EXPECT_EQ(MakeStudyOfType(STUDY_TYPE_GE5X), nullptr);
    EXPECT_EQ(MakeStudyOfType(2), nullptr);

    CIfileStdy ifile("/data/a.hdr", 1234);
    EXPECT_EQ(ifile.m_Path, "/data/a.hdr");
    EXPECT_EQ(ifile.m_FileSize, 1234);
    EXPECT_EQ(ifile.GetAuxFileName(), nullptr);
    CPickerStdy picker("/data/p", 9);
    EXPECT_FALSE(picker.CanHaveAuxStudy());
    // A header of two time slots (big-endian: byte 938 is 0).
    std::vector<std::uint8_t> header(2048, 0);
    header[381] = 2;
    picker.m_Header = CHeaderBytes(header, true);
    // These two fields make the study take m_Header as a header already read with success, so the
    // answer comes from the buffer.
    picker.m_HeadRead = true;
    picker.m_HeadResult = 0;
    EXPECT_TRUE(picker.CanHaveAuxStudy());
    CGIFStdy gif;
    EXPECT_NE(gif.OpenStdyFile("/etc/hostname"), 0);
}

TEST(FormatClasses, FurtherFilesAreTakenInByMatchingStudies)
{
    // Summaries as a header reader fills them.
    auto describe = [](CPtStdy &s, const char *name) {
        // Both TIFF studies get the same width, so the patient's name is what tells their
        // summaries apart.
        s.m_Info.valid = 1;
        SetInfoText(s.m_Info.patientName, name);
        s.m_Info.width = 64;
    };
    CTiffStdy main("/data/a.tif", 0);
    describe(main, "Doe");
    main.AddFile(new CFDS);
    CFDS record;
    record.m_Kind = 27;  // classified as TIFF
    record.m_Owner = new CTiffStdy("/data/b.tif", 0);
    record.m_Owner->AddFile(new CFDS);
    describe(*record.m_Owner, "Roe");
    // A refusal leaves the record its study, so the same record can be offered again below.
    EXPECT_FALSE(main.IsMyAuxStudy(&record));  // another patient
    EXPECT_NE(record.m_Owner, nullptr);
    describe(*record.m_Owner, "Doe");
    // The names now agree, so the next refusal comes from the file's kind.
    record.m_Kind = 21;
    EXPECT_FALSE(main.IsMyAuxStudy(&record));  // not classified as TIFF
    record.m_Kind = 27;
    EXPECT_TRUE(main.IsMyAuxStudy(&record));
    // Acceptance moves the study: the record loses its owner, and the copy added at index 1, after
    // the file main started with, holds it.
    EXPECT_EQ(record.m_Owner, nullptr);
    EXPECT_EQ(record.m_Kind, 26);  // an auxiliary TIFF file
    ASSERT_EQ(main.m_Files->GetSize(), 2);
    EXPECT_NE(main.m_Files->GetAt(1)->m_Owner, nullptr);  // the copy carries the file's own study
    // The study taken in has given up its own file list; its file is now listed by main.
    EXPECT_EQ(main.m_Files->GetAt(1)->m_Owner->m_Files, nullptr);

    CFDS foreign;
    foreign.m_Kind = 27;
    // Kind 27 says TIFF while the owner is a DICOM study. That contradiction raises an exception
    // instead of the plain false of a file that does not match.
    foreign.m_Owner = new CDicomStdy("/data/c.dcm", 0);
    CBrondiException *e = Caught([&] { main.IsMyAuxStudy(&foreign); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetCategoryList()[0], "Sanity check");
    e->Delete();
}

TEST(FormatClasses, SaverMakesADicomStudyWithItsFurtherFile)
{
    TempFolder dir("formats_dicom");
    // Four letters are no complete DICOM file, so making the study does not depend on a readable
    // header.
    for (const char *name : {"a.dcm", "b.dcm"})
        std::ofstream(dir.file(name)) << "DICM";
    std::ofstream(dir.file("s.qvm")) << "study saver :=\r\nstudy type := dicm\r\nnumber of image files := 2\r\n"
                                        "image file := a.dcm\r\nimage file := b.dcm\r\n";
    CStudySaver *saver = new CStudySaver;
    CPtStdy *study = saver->MakeStudy(dir.file("s.qvm").c_str(), nullptr);
    ASSERT_NE(study, nullptr);
    EXPECT_NE(dynamic_cast<CDicomStdy *>(study), nullptr);
    // The first file has the DICOM kind 4; the further one gets 5 and carries a CDicomStdy of its
    // own, as the TIFF file of kind 26 did above.
    EXPECT_EQ(study->m_Files->GetAt(0)->m_Kind, 4);
    EXPECT_EQ(study->m_Files->GetAt(1)->m_Kind, 5);
    EXPECT_NE(dynamic_cast<CDicomStdy *>(study->m_Files->GetAt(1)->m_Owner), nullptr);
    delete study;
}
