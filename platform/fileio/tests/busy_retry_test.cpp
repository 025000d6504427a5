#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "BusyRetry.h"
#include "FileSteps.h"
#include "FolderDisk.h"
#include "TestFolder.h"
#include "WorkRemoval.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A step that answers its errors in turn, then 0; how often it ran.
struct Answers {
    std::vector<int> errors;
    std::size_t calls = 0;
    int operator()() { return calls < errors.size() ? errors[calls++] : (++calls, 0); }
};

}  // namespace

// A moment's failure is tried through; another failure, or one that lasts
// past the span, is the step's answer.
TEST(BusyRetryTest, ATransientFailureIsTriedAgainUntilItPassesOrItsSpanRunsOut)
{
    struct Case {
        const char *what;
        std::vector<int> errors;
        int expected;
        std::size_t calls;
    } cases[] = {
        {"passes at once", {}, 0, 1},
        {"busy twice, then passes", {EBUSY, EBUSY}, 0, 3},
        {"another error ends it at once", {ENOSPC, EBUSY}, ENOSPC, 1},
        {"busy, then another error", {EBUSY, EACCES}, EACCES, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Answers step{c.errors};
        EXPECT_EQ(fileio::RetriedWhile(EBUSY, milliseconds(60000), [&] { return step(); }), c.expected);
        EXPECT_EQ(step.calls, c.calls);
    }
    // A failure that lasts: the step's error once the span has run out,
    // not before, and not long after.
    Answers always{std::vector<int>(100000, EIO)};
    const auto start = steady_clock::now();
    EXPECT_EQ(fileio::RetriedWhile(EIO, milliseconds(300), [&] { return always(); }), EIO);
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(300) + std::chrono::seconds(20));
    EXPECT_GT(always.calls, 2u);
}

namespace {

// A folder of its own, shown by a mount table as a share's FUSE mount (a
// disk another computer may reach) or as a local disk.
class InUseAnswers : public ::testing::Test {
protected:
    void SetUp() override { fileio::testing::ForgetEioAnswers(); }
    void TearDown() override
    {
        fileio::SetMountTableForTesting("");
        fileio::testing::ForgetEioAnswers();
    }
    void Mount(bool shared)
    {
        char resolved[PATH_MAX];
        ASSERT_NE(::realpath(folder.Path().c_str(), resolved), nullptr);
        std::ofstream(table) << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n61 22 0:61 / " << resolved
                             << (shared ? " rw - fuse.kio-fuse kio-fuse rw\n" : " rw - ext4 /dev/sdb1 rw\n");
        fileio::SetMountTableForTesting(table);
    }

    fileio::testing::TestFolder folder;
    const std::string table = folder / "mountinfo";
    const std::string file = folder / "journal";
};

}  // namespace

// EIO to a removal means "in use" only on a disk another computer can
// reach: there it is tried again like EBUSY, and one that a later try got
// past teaches that the disk says so; where two lasted the whole span and
// none ever passed, EIO is a failure there and answered at once.  On a
// local disk it is a failure at once.
TEST_F(InUseAnswers, EioIsTriedAgainOnlyWhereItMayMeanInUse)
{
    struct Case {
        const char *what;
        bool shared;
        std::vector<int> errors;
        int expected;
        std::size_t calls;
    } cases[] = {
        {"local: EIO at once", false, {EIO, 0}, EIO, 1},
        {"local: EBUSY tried again", false, {EBUSY, 0}, 0, 2},
        {"shared: EIO twice, then gone", true, {EIO, EIO, 0}, 0, 3},
        {"shared: EIO, then gone already", true, {EIO, ENOENT}, ENOENT, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Mount(c.shared);
        Answers step{c.errors};
        EXPECT_EQ(fileio::RetriedWhileBusy(file, [&] { return step(); }), c.expected);
        EXPECT_EQ(step.calls, c.calls);
        EXPECT_EQ(fileio::EioMayMeanInUse(file), c.shared);
    }
    // A failing shared disk: EIO that lasts the span twice, none passed.
    fileio::testing::ForgetEioAnswers();
    Mount(true);
    for (int lasted = 0; lasted < 2; ++lasted) {
        Answers always{std::vector<int>(100000, EIO)};
        EXPECT_EQ(fileio::RetriedWhileBusy(file, [&] { return always(); }), EIO);
        EXPECT_GT(always.calls, 2u);
    }
    EXPECT_FALSE(fileio::EioMayMeanInUse(file));
    Answers once{{EIO, 0}};
    EXPECT_EQ(fileio::RetriedWhileBusy(file, [&] { return once(); }), EIO);
    EXPECT_EQ(once.calls, 1u);
}

// A removal of the library's own work that fails is noted once, with its
// errno; one of a file not there is no failure.
TEST(WorkRemovalTest, ARemovalThatFailsIsNotedNeverDropped)
{
    fileio::testing::TestFolder folder;
    const std::string there = folder / "there", gone = folder / "gone";
    std::ofstream(there) << "x";
    fileio::TakeLeftWork();
    EXPECT_EQ(fileio::RemoveWorkFile(gone), ENOENT);
    fileio::testing::ArmFailure(1, EACCES);
    EXPECT_EQ(fileio::RemoveWorkFile(there), EACCES);
    fileio::testing::Disarm();
    const std::vector<fileio::LeftWork> left = fileio::TakeLeftWork();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].path, there);
    EXPECT_EQ(left[0].error, EACCES);
    EXPECT_TRUE(fileio::TakeLeftWork().empty()) << "taken once";
    EXPECT_EQ(fileio::RemoveWorkFile(there), 0);
}
