// A study's copy, unique copy and move stopped at every step by a full disk,
// a failing disk or a kill: each is all or nothing, the study stays whole
// where it was when the operation does not complete, and a retry succeeds.
// One table of cases: single and combined studies, a study whose saver lies
// apart from its files, moves within one file system and across two; each
// case walked each way of naming files is a test of its own, so that the
// walks (the longest tests) run side by side.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CompanionTestStdy.h"
#include "FDS.h"
#include "MultiStdy.h"
#include "PowerCutOrder.h"
#include "StartThread.h"
#include "StepRecording.h"
#include "StudyFactory.h"
#include "StudySaver.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using Kind = StudyOperation;
enum class Layout { Single, SaverApart, Combined };

struct Case {
    const char *name;
    const char *id;  // the case in the test's name
    Kind kind;
    Layout layout;
    bool acrossFileSystems;
};

const Case kCases[] = {
    {"copy of a study", "Copy", Kind::Copy, Layout::Single, false},
    {"copy of a combined study", "CopyCombined", Kind::Copy, Layout::Combined, false},
    {"copy of a study whose saver lies apart", "CopySaverApart", Kind::Copy, Layout::SaverApart, false},
    {"unique copy of a study", "CopyUnique", Kind::CopyUnique, Layout::Single, false},
    {"unique copy of a combined study", "CopyUniqueCombined", Kind::CopyUnique, Layout::Combined, false},
    {"move of a study", "Move", Kind::Move, Layout::Single, false},
    {"move of a study across file systems", "MoveAcross", Kind::Move, Layout::Single, true},
    {"move of a study whose saver lies apart", "MoveSaverApart", Kind::Move, Layout::SaverApart, false},
    {"move of a combined study", "MoveCombined", Kind::Move, Layout::Combined, false},
    {"move of a combined study across file systems", "MoveCombinedAcross", Kind::Move, Layout::Combined, true},
};

using fileio::testing::RenameWay;

// A case walked one way of naming files.
struct Walked {
    const Case *c;
    RenameWay way;
};

// How GoogleTest shows a walk (instead of its bytes).
void PrintTo(const Walked &walked, std::ostream *out)
{
    *out << walked.c->name << ", " << fileio::testing::RenameKind(walked.way);
}

// Every case each way; a combined study is named file by file as a single
// one is, only more of them: its walks (the longest) leave claim and rename
// to the shorter cases, which name files through the same writers.
std::vector<Walked> AllWalks()
{
    std::vector<Walked> walks;
    for (const Case &c : kCases)
        for (RenameWay way : fileio::testing::kRenameWays)
            if (way != RenameWay::ClaimAndRename || c.layout != Layout::Combined)
                walks.push_back({&c, way});
    return walks;
}

// The test's name: the case and the way ("Copy_LinkAndUnlink").
std::string WalkName(const ::testing::TestParamInfo<Walked> &info)
{
    const char *way = info.param.way == RenameWay::NoReplaceRename ? "NoReplaceRename"
                      : info.param.way == RenameWay::LinkAndUnlink ? "LinkAndUnlink"
                                                                   : "ClaimAndRename";
    return std::string(info.param.c->id) + "_" + way;
}

dev_t DeviceOf(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

}  // namespace

// Outside the unnamed namespace: the tests derive from it.
class StudyCopyMoveWalk : public ::testing::Test {
protected:
    void SetUp() override { saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy"); }
    void TearDown() override
    {
        fileio::testing::Disarm();
        SetStudyClassName(STUDY_TYPE_IFILE, saved);
    }

    // Makes the case's study in the folders; the saver to open it by.
    std::string MakeStudy(Layout layout, const TempFolder &a, const TempFolder &b)
    {
        const std::string first = a.path().string(), second = b.path().string();
        switch (layout) {
        case Layout::Single: {
            std::unique_ptr<CCompanionTestStdy> study(CCompanionTestStdy::MakeWithSaver(first, "rest", "Doe John", 3));
            return study->GetSaverName();
        }
        case Layout::SaverApart: {
            CCompanionTestStdy::WriteFiles(a.file("lone.cth"), "lone.raw", "Poe Ann", "ID2", "Rest", 3, 1,
                                           "pixels of lone");
            auto study = std::make_unique<CCompanionTestStdy>(a.file("lone.cth").c_str(), 0);
            study->GetHead();
            study->GetFDSList();
            study->MakeSaver(second.c_str(), nullptr);
            EXPECT_TRUE(study->m_Saver && study->m_Saver->m_bFullPath);
            return study->GetSaverName();
        }
        case Layout::Combined: {
            CCompanionTestStdy *rest = CCompanionTestStdy::MakeWithSaver(first, "rest", "Doe John", 3);
            CCompanionTestStdy *stress = CCompanionTestStdy::MakeWithSaver(second, "stress", "Roe Jane", 5);
            std::unique_ptr<CMultiStdy> multi(MakeMulti(rest, "Cardiac", nullptr));
            multi->InsertStudy(stress, -1);
            return multi->GetSaverName();
        }
        }
        return {};
    }

    const char *saved = nullptr;
};

class StudyCopyMoveWalkEachWay : public StudyCopyMoveWalk, public ::testing::WithParamInterface<Walked> {};

TEST_P(StudyCopyMoveWalkEachWay, EveryStepLeavesTheWholeStudyInOnePlace)
{
    const Case &c = *GetParam().c;
    const std::string otherFileSystem = "/dev/shm";
    TempFolder root("walk_root");
    const bool haveOther = fs::is_directory(otherFileSystem) && DeviceOf(otherFileSystem) != DeviceOf(root.path());
    SCOPED_TRACE(c.name);
    if (c.acrossFileSystems && !haveOther)
        GTEST_SKIP() << c.name << ": no second file system here";
    TempFolder a("walk_a"), b("walk_b");
    const fs::path destination = c.acrossFileSystems ? fs::path(otherFileSystem) / ("corvane_walk_dst_" +
                                                                                    std::to_string(::getpid()))
                                                     : root.path() / "dst";
    const std::string saver = MakeStudy(c.layout, a, b);
    const std::vector<std::string> sources = {a.path().string(), b.path().string()};
    const study_walk::FolderState pristine = study_walk::StateOf(sources, true);

    study_walk::Operation op;
    op.sources = sources;
    op.listedSource = c.layout == Layout::SaverApart ? std::string() : a.path().string();
    op.destination = destination.string();
    op.move = c.kind == Kind::Move;
    op.prepare = [&] {
        for (const std::string &folder : sources) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        fs::remove_all(destination);
        fs::create_directories(destination);
        study_walk::Restore(pristine);
    };
    op.run = [&] { return RunStudyOperation(c.kind, saver, destination.string()); };
    const long steps = study_walk::Walk(op, GetParam().way);
    // Each file is written and flushed, the set published with a journal.
    EXPECT_GE(steps, 8);
    fs::remove_all(destination);
}

INSTANTIATE_TEST_SUITE_P(Cases, StudyCopyMoveWalkEachWay, ::testing::ValuesIn(AllWalks()), WalkName);

// At the process's thread limit the helpers that sync a study's files side
// by side cannot start: the operation's own thread syncs them, and the study
// arrives whole, each file synced before it took its name.  Where not even
// the thread that keeps a set's journal fresh can start, the operation fails
// (EAGAIN) before any name is given, and the study stays whole where it was.
TEST_F(StudyCopyMoveWalk, AStudyCopiedOrMovedWithNoHelperThreadArrivesWholeAndSynced)
{
    const struct {
        const char *name;
        Kind kind;
        long first, count;
        bool arrives;
    } cases[] = {
        {"copy, the first helper refused", Kind::Copy, 1, 1, true},
        {"move, the first helper refused", Kind::Move, 1, 1, true},
        {"move, every start refused", Kind::Move, 1, threads::testing::kAllStarts, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder a("limit_a"), b("limit_b"), root("limit_root");
        const std::string destination = (root.path() / "dst").string(), reference = (root.path() / "ref").string();
        fs::create_directories(destination);
        fs::create_directories(reference);
        const std::string saver = MakeStudy(Layout::Combined, a, b);
        // What a copy with threads to spare lists.
        ASSERT_TRUE(RunStudyOperation(Kind::Copy, saver, reference));
        const std::vector<std::string> listed = study_walk::Listed(reference, true);
        ASSERT_EQ(listed.size(), 1u);
        const study_walk::FolderState sources = study_walk::StateOf({a.path().string(), b.path().string()}, true);
        fileio::testing::StartRecordingSteps();
        bool done;
        {
            threads::testing::FailingThreadStarts failing(c.first, c.count);
            done = RunStudyOperation(c.kind, saver, destination);
            EXPECT_GE(threads::testing::ThreadStartsSeen(), c.first) << "no helper was asked for";
        }
        const fileio::testing::PowerCutReading reading =
            fileio::testing::ReadPowerCutOrder(fileio::testing::StopRecordingSteps());
        EXPECT_EQ(done, c.arrives);
        EXPECT_TRUE(reading.hazards.empty()) << reading.hazards.front();
        EXPECT_TRUE(study_walk::WorkFilesIn(destination).empty());
        for (const TempFolder *folder : {&a, &b})
            EXPECT_TRUE(study_walk::WorkFilesIn(folder->path().string()).empty());
        if (!c.arrives) {
            EXPECT_EQ(study_walk::Listed(destination, true), std::vector<std::string>{});
            EXPECT_EQ(study_walk::StateOf({a.path().string(), b.path().string()}, true), sources);
            continue;
        }
        EXPECT_TRUE(reading.unsyncedNames.empty()) << *reading.unsyncedNames.begin();
        EXPECT_EQ(study_walk::Listed(destination, true), listed);
        if (c.kind == Kind::Move) {
            EXPECT_TRUE(study_walk::StateOf({a.path().string(), b.path().string()}).empty());
        }
    }
}
