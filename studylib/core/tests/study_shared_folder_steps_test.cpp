// Another workstation copies or moves a study into a shared folder, held
// before each of its file steps (the file layer's step hook), on each way a
// folder names files.  A scan taken at each step, or during which the writer
// takes that step at a point of the scan's own looks, lists no study or the
// whole one, and the study keeps the saver its writer gave it: never deleted
// as stale, never a second one beside it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FaultWalk.h"
#include "FileSteps.h"
#include "HeldWriter.h"
#include "StudyFactory.h"
#include "WalkSample.h"
#include "WriterNames.h"
#include "support/SharedFolderSeries.h"
#include "support/StudyOperationWalk.h"
#include "support/StudyOperations.h"
#include "support/TempFolder.h"

namespace {

using fileio::testing::HeldWriter;
using fileio::testing::RenameWay;
using shared_series::Differences;
using shared_series::Files;
using study_walk::Listed;

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The savers in folder (work files aside).
int SaversIn(const std::string &folder)
{
    int savers = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        savers += study_walk::IsSaverName(name) && !fileio::IsWritersWorkFile(name) ? 1 : 0;
    }
    return savers;
}

// A study to copy or move into a fresh shared folder, by a writer on
// another computer: what the shared folder must end with.
struct SharedStudy {
    TempFolder source{"steps_src"}, shared{"steps_shared"};
    std::string saver;
    std::vector<std::string> whole;  // the scan's line of the whole study
    Files expected;                  // the shared folder's files at the end
    study_walk::FolderState sourceState;

    explicit SharedStudy(int images)
    {
        saver = shared_series::MakeSeries(source.path().string(), "step", "Steps Sam", images);
        sourceState = study_walk::StateOf({source.path().string()}, true);
        expected = shared_series::ByName(sourceState);
        whole = Listed(source.path().string(), true);
    }
    std::string Shared() const { return shared.path().string(); }
    // Counts the scan's looks at the shared folder itself: the first of each
    // listing comes after the journals are read, the second after the listing.
    bool IsShared(const std::string &path) const { return WithoutTrailingSlash(path) == WithoutTrailingSlash(Shared()); }
    std::function<int()> Writer(StudyOperation op) const
    {
        return [this, op] {
            fileio::testing::SetThisHost("ws-b");
            return RunStudyOperation(op, saver, Shared()) ? 0 : 1;
        };
    }
    // The shared folder ends with the study whole and its writer's saver
    // alone, listed whole; a moved study's source is gone.  False when not.
    bool ExpectWhole(StudyOperation op, const HeldWriter &writer)
    {
        const int failures = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        EXPECT_TRUE(WIFEXITED(writer.Status()) && WEXITSTATUS(writer.Status()) == 0)
            << "the writer: wait status " << writer.Status();
        const Files shared = shared_series::ByName(study_walk::StateOf({Shared()}, true));
        EXPECT_EQ(Differences(shared, expected), std::vector<std::string>{});
        EXPECT_EQ(Listed(Shared(), true), whole);
        EXPECT_EQ(Differences(shared_series::ByName(study_walk::StateOf({Shared()}, true)), expected),
                  std::vector<std::string>{});
        if (op == StudyOperation::Move) {
            EXPECT_TRUE(study_walk::StateOf({source.path().string()}, true).empty()) << "the moved study's source";
        }
        return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failures;
    }
};

const StudyOperation kOperations[] = {StudyOperation::Copy, StudyOperation::Move};

const char *OperationName(StudyOperation op) { return op == StudyOperation::Move ? "a move" : "a copy"; }

}  // namespace

class StudySharedFolderSteps : public ::testing::Test {
protected:
    void SetUp() override { saved = SetStudyClassName(STUDY_TYPE_IFILE, "CCompanionTestStdy"); }
    void TearDown() override
    {
        fileio::testing::RunBetweenLooks(nullptr);
        SetStudyClassName(STUDY_TYPE_IFILE, saved);
    }

    const char *saved = nullptr;
};

// At each step of the writer, a scan with the writer held; then a scan during
// which it takes the step: between the scan's look at the final name the step
// gives and the look at that name's work name, or, for a step that gives no
// name, between the scan's listing and its second reading of the journals.
// Each step costs two scans, many times dearer under AddressSanitizer: there
// the scans look at a fixed sample of the steps (WalkSample.h) and the writer
// takes the others unlooked at; at every step in the normal build.
TEST_F(StudySharedFolderSteps, ScansAtEveryStepOfACopyOrMoveListNoStudyOrTheWholeOne)
{
    const fileio::testing::SampledWalks sampled;
    long walk = 0;
    for (const StudyOperation op : kOperations)
        for (const RenameWay way : fileio::testing::kRenameWays) {
            SCOPED_TRACE(std::string(OperationName(op)) + ", " + fileio::testing::RenameKind(way));
            const fileio::testing::RenameWayScope renames(way);
            SharedStudy study(shared_series::kSeriesImages);
            ASSERT_EQ(study.whole.size(), 1u);
            const std::function<int()> write = study.Writer(op);
            const auto fresh = [&] {
                std::filesystem::remove_all(study.Shared());
                std::filesystem::create_directories(study.Shared());
                if (op == StudyOperation::Move)
                    study_walk::Restore(study.sourceState);
            };
            // Each walk its own offset, as in the test below.
            const fileio::testing::WalkPoints points(fresh, [&] { write(); }, walk++);
            fresh();
            HeldWriter writer(write);
            long betweenItsLooks = 0, afterListing = 0;
            for (long next = points.next(0); const std::optional<HeldWriter::Step> held = writer.Held();) {
                if (writer.StepsHeld() < next) {
                    writer.Release();
                    continue;
                }
                next = points.next(writer.StepsHeld());
                SCOPED_TRACE("the writer held before " + held->kind + " " + held->path + " " + held->to);
                std::vector<std::string> listed = Listed(study.Shared(), true);
                EXPECT_TRUE(listed.empty() || listed == study.whole)
                    << "held: " << ::testing::PrintToString(listed);
                EXPECT_LE(SaversIn(study.Shared()), 1);
                int folderLooks = 0;
                bool released = false;
                fileio::testing::RunBetweenLooks([&](const std::string &path) {
                    if (released)
                        return;
                    const bool atFolder = study.IsShared(path);
                    folderLooks += atFolder ? 1 : 0;
                    if (!atFolder && fileio::testing::StepGivesName(*held, path)) {
                        ++betweenItsLooks;
                    } else if (folderLooks == 2) {
                        ++afterListing;
                    } else {
                        return;
                    }
                    released = true;
                    writer.Release();
                });
                listed = Listed(study.Shared(), true);
                fileio::testing::RunBetweenLooks(nullptr);
                EXPECT_TRUE(listed.empty() || listed == study.whole)
                    << "while it took its step: " << ::testing::PrintToString(listed);
                EXPECT_LE(SaversIn(study.Shared()), 1);
                if (!released)
                    writer.Release();
            }
            std::printf("[ NOTE     ] %s, %s: %ld steps, %ld taken between a scan's two looks, %ld after its "
                        "listing\n",
                        OperationName(op), fileio::testing::RenameKind(way), writer.StepsHeld(), betweenItsLooks,
                        afterListing);
            EXPECT_GT(betweenItsLooks, 0);
            EXPECT_GT(afterListing, 0);
            study.ExpectWhole(op, writer);
        }
}

// The writer runs while one scan lists the folder: from its start up to its
// Nth step between the scan's first reading of the journals and its listing,
// then to its end before the journals are read again, for every N.  The
// listing may have passed the rest of the study named and an empty claim of
// the saver's name, the saver renamed over it since and the set's journal
// gone: that listing is no complete one, and is made again.  Each N forks a
// writer: under AddressSanitizer the Ns are a fixed sample (WalkSample.h),
// every N in the normal build.
TEST_F(StudySharedFolderSteps, AScanWhoseListingAWholeSetOutlastsListsNoStudyOrTheWholeOne)
{
    const fileio::testing::SampledWalks sampled;
    long walk = 0;
    for (const StudyOperation op : kOperations)
        for (const RenameWay way : fileio::testing::kRenameWays) {
            SCOPED_TRACE(std::string(OperationName(op)) + ", " + fileio::testing::RenameKind(way));
            const fileio::testing::RenameWayScope renames(way);
            // A small study: a copy and a scan for each step.
            SharedStudy study(2);
            ASSERT_EQ(study.whole.size(), 1u);
            const auto fresh = [&] {
                std::filesystem::remove_all(study.Shared());
                std::filesystem::create_directories(study.Shared());
                if (op == StudyOperation::Move)
                    study_walk::Restore(study.sourceState);
            };
            const std::function<int()> write = study.Writer(op);
            // Each walk its own offset: the sampled walks stop at different steps.
            const fileio::testing::WalkPoints points(fresh, [&] { write(); }, walk++);
            bool reached = true;
            long n = points.next(0), met = 0;
            for (; reached; n = points.next(n)) {
                SCOPED_TRACE("the listing taken with the writer held before its step " + std::to_string(n));
                fresh();
                HeldWriter writer(write);
                int folderLooks = 0;
                fileio::testing::RunBetweenLooks([&](const std::string &path) {
                    if (!study.IsShared(path))
                        return;
                    if (++folderLooks == 1) {
                        while (writer.Held() && writer.StepsHeld() < n)
                            writer.Release();
                        reached = writer.Held().has_value();
                    } else {
                        writer.Finish();
                    }
                });
                const std::vector<std::string> listed = Listed(study.Shared(), true);
                fileio::testing::RunBetweenLooks(nullptr);
                ASSERT_GE(folderLooks, 2) << "the scan did not list the folder";
                const bool listedWhole = listed.empty() || listed == study.whole;
                EXPECT_TRUE(listedWhole) << ::testing::PrintToString(listed);
                if (!study.ExpectWhole(op, writer) || !listedWhole)
                    break;  // one step's failure is enough
                met += reached ? 1 : 0;
            }
            std::printf("[ NOTE     ] %s, %s: a scan met the writer at %ld of its steps\n", OperationName(op),
                        fileio::testing::RenameKind(way), met);
            EXPECT_GT(met, 0);
        }
}
