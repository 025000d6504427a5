// A study that cannot be made from its saver, or cannot be moved, says which
// file (its whole path) and the system's reason: the saver missing or no
// saver at all, a file it lists gone; a move onto a name that is taken, into
// a folder that is not there.  The study stays whole where it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "StagedStudyFiles.h"
#include "StudyFactory.h"
#include "SystemErrorText.h"
#include "support/SeriesOnDisk.h"
#include "support/StudyOperations.h"
#include "support/TempFolder.h"
#include "support/TextFiles.h"

namespace fs = std::filesystem;

namespace study_failure_reasons {

class StudyFailureReasons : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy");
        saver = PutSeries(study, "why", "Reason Rita", 2);
        ASSERT_FALSE(saver.empty());
    }
    void TearDown() override { SetStudyClassName(STUDY_TYPE_IFILE, saved); }

    // What MakeStudy says when it makes no study of the saver at path.
    static std::string WhyNotMade(const std::string &path)
    {
        auto *reader = new CStudySaver;
        CPtStdy *made = reader->MakeStudy(path.c_str(), nullptr);
        if (made) {
            delete made;  // frees the saver too
            return "made";
        }
        const std::string why = reader->WhyNotMade();
        delete reader;
        return why;
    }

    const char *saved = nullptr;
    TempFolder root{"failure_reasons"};
    std::string study = root.file("study"), saver;
};

TEST_F(StudyFailureReasons, AStudyNotMadeFromItsSaverNamesTheFileAndTheReason)
{
    const std::string missing = root.file("study/gone.qvm");
    EXPECT_EQ(WhyNotMade(missing), missing + ": " + SystemErrorText(ENOENT));
    const std::string notASaver = root.file("study/text.qvm");
    WriteText(notASaver, "no saver\r\n");
    EXPECT_EQ(WhyNotMade(notASaver), notASaver + ": it is no study saver that can be read");
    EXPECT_EQ(WhyNotMade(saver), "made");

    const std::string image = study + "/why11.cth";
    fs::remove(image);
    EXPECT_EQ(WhyNotMade(saver), image + ": " + SystemErrorText(ENOENT));
}

TEST_F(StudyFailureReasons, AMoveThatFailsNamesTheFileAndTheReasonAndLeavesTheStudyWhole)
{
    const std::string taken = root.file("taken");
    fs::create_directories(taken);
    WriteText(taken + "/why10.cth", "another file");
    EXPECT_FALSE(RunStudyOperation(StudyOperation::Move, saver, taken));
    EXPECT_EQ(LastMoveFailure(), "The file " + taken + "/why10.cth cannot be moved (the name is taken in the "
                                 "folder); the study stays whole where it was.");

    const std::string nowhere = root.file("nowhere");
    EXPECT_FALSE(RunStudyOperation(StudyOperation::Move, saver, nowhere));
    EXPECT_EQ(LastMoveFailure(), "The study's files cannot be put in " + nowhere + "/ (" + SystemErrorText(ENOENT) +
                                     "); the study stays whole where it was.");
    EXPECT_EQ(study_walk::Listed(study, true), std::vector<std::string>{"Reason Rita|1|single|2 files"});

    fs::create_directories(root.file("free"));
    EXPECT_TRUE(RunStudyOperation(StudyOperation::Move, saver, root.file("free")));
    EXPECT_EQ(LastMoveFailure(), "");
}

}  // namespace study_failure_reasons
