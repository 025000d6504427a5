// Finalizing a plan whose transferred study is itself a multi-study: one row
// per single study, in the multi-study's order.  The studies are DICOM files
// written by pydicom, combined by the library's own multi-study code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MultiStdy.h"
#include "MultiStudyPlan.h"
#include "PtDirBase.h"
#include "PtStdy.h"
#include "StudyInfo.h"
#include "StudySaver.h"
#include "DialogTestStudies.h"

namespace fs = std::filesystem;

// Builds a saved multi-study of three DICOM files, hands its saver to a plan series as a single
// row, and checks that Finalize turns that one item into three rows with the texts and the saver
// of each single study.
TEST(PlanFinalize, AMultiStudyBecomesOneRowPerStudyInItsOrder)
{
    // The process id keeps runs that overlap in time out of each other's folder; remove_all then
    // clears what an earlier process with the same id left behind.
    const fs::path root = fs::temp_directory_path() / ("plan_flatten_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "studies");
    ASSERT_TRUE(MakeDicomStudies((root / "studies").string(), R"([{"file": "a.dcm", "patient": "ONE^PAT", "id": "1", "description": "first", "frames": 4},
                    {"file": "b.dcm", "patient": "ONE^PAT", "id": "1", "description": "second", "frames": 16, "slots": 8},
                    {"file": "c.dcm", "patient": "ONE^PAT", "id": "1", "description": "third", "frames": 2}])"));
    const std::string folder = (root / "studies").string();
    CPtDirBase dir;
    dir.ScanDir(folder.c_str(), folder.c_str());
    ASSERT_EQ(dir.GetNumStudies(), 3);
    // In description order: first, second, third.
    std::vector<CPtStdy *> studies(3, nullptr);
    for (int i = 0; i < 3; ++i) {
        CPtStdy *study = dir.GetStudyAt(i);
        StudyInfo info{};
        study->GetStdyInfo(&info);
        const std::string description = info.description;
        // Scan order is not relied on: each study goes to the slot of its description, and
        // whatever begins with neither "first" nor "second" lands in slot 2.
        const int at = description.rfind("first", 0) == 0 ? 0 : description.rfind("second", 0) == 0 ? 1 : 2;
        studies[static_cast<std::size_t>(at)] = study;
    }
    std::string multiSaver;
    {
        std::unique_ptr<CMultiStdy> multi(MakeMulti(studies[0], "Cardiac", nullptr));
        multi->InsertStudy(studies[1], -1);
        multi->InsertStudy(studies[2], -1);
        ASSERT_NE(multi->GetSaverName(), nullptr);
        // The name is copied because the multi-study is destroyed at the end of this block; from
        // here on only the file on disk can supply its content.
        multiSaver = multi->GetSaverName();
    }
    ASSERT_TRUE(fs::exists(multiSaver));

    CMatch row;
    row.SetNumFields(1);
    row.SetText("Rest");
    row.AddStdy(multiSaver);
    CPlanSeries series("Rest", 0, 0);
    series.m_Items.emplace_back(0, row);
    series.Finalize();
    ASSERT_EQ(series.m_Rows.size(), 3u);
    EXPECT_TRUE(series.m_Items.empty());
    const char *descriptions[] = {"first", "second", "third"};
    // 16 frames in 8 slots read "2/8", two images a slot; studies without slots show their plain
    // frame count.
    const char *images[] = {"4", "2/8", "2"};
    for (std::size_t i = 0; i < 3; ++i) {
        const CPlanStudyRow &r = series.m_Rows[i];
        EXPECT_EQ(r.m_Texts[CPlanStudyRow::DESCRIPTION].rfind(descriptions[i], 0), 0u) << i;
        EXPECT_EQ(r.m_Texts[CPlanStudyRow::PATIENT], "ONE PAT");
        EXPECT_EQ(r.m_Texts[CPlanStudyRow::IMAGES], images[i]);
        EXPECT_TRUE(fs::exists(r.m_Texts[CPlanStudyRow::SAVER])) << r.m_Texts[CPlanStudyRow::SAVER];
    }
    // Finalizing again changes nothing.
    series.Finalize();
    EXPECT_EQ(series.m_Rows.size(), 3u);
    // A failed run keeps its folder, so the files can be inspected.
    if (!::testing::Test::HasFailure())
        fs::remove_all(root);
}
