// The sample a fault walk takes under the sanitizers: both ends, every
// kSampleEvery-th step and each kind's first and last; a walk in a
// SampledWalks scope stops at exactly those (every step in the normal build)
// and still finds how many steps the operation takes.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "FaultWalk.h"
#include "FileSteps.h"
#include "TestFolder.h"

namespace {

using fileio::testing::kSampleEvery;
using fileio::testing::SamplePoints;

TEST(WalkSample, TakesBothEndsEveryFewStepsAndEachKindsFirstAndLast)
{
    static_assert(kSampleEvery == 8, "the table below counts in eights");
    const struct {
        const char *name;
        std::vector<std::string> kinds;
        long offset;
        std::vector<long> points;
    } cases[] = {
        {"one kind", std::vector<std::string>(18, "write"), 0, {1, 8, 16, 18}},
        {"another offset", std::vector<std::string>(18, "write"), 3, {1, 3, 11, 18}},
        {"kinds inside", {"write", "write", "sync", "write", "write", "write", "rename", "write", "write", "unlink", "write"},
         0, {1, 3, 7, 8, 10, 11}},
        {"a kind met twice", {"write", "write", "link", "write", "write", "write", "link", "write", "write"}, 1,
         {1, 3, 7, 9}},
        {"one step", {"sync"}, 2, {1}},
        {"no step", {}, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SamplePoints(c.kinds, c.offset), c.points);
    }
}

TEST(WalkSample, ASampledWalkStopsAtTheSampleAndCountsEveryStep)
{
    fileio::testing::TestFolder folder;
    const std::string path = folder / "record.txt";
    const auto prepare = [&] { ASSERT_EQ(fileio::ReplaceFileWith(path, "old"), 0); };
    // Enough steps for a sample to leave some out.
    const auto op = [&] {
        for (int i = 0; i < 4; ++i)
            fileio::ReplaceFileWith(path, "new " + std::to_string(i));
    };
    const std::vector<std::string> kinds = fileio::testing::StepKindsOf(prepare, op);
    ASSERT_GE(kinds.size(), 12u);
    std::vector<long> every;
    for (long n = 1; n <= static_cast<long>(kinds.size()); ++n)
        every.push_back(n);

    const fileio::testing::SampledWalks sampled;
    std::vector<long> failed, killed;
    EXPECT_EQ(fileio::testing::WalkFailures(ENOSPC, prepare, op, [&](long n, bool fired) {
                  if (fired)
                      failed.push_back(n);
              }),
              static_cast<long>(kinds.size()));
    EXPECT_EQ(fileio::testing::WalkKills(prepare, op, [&](long n, bool wasKilled) {
                  if (wasKilled)
                      killed.push_back(n);
              }),
              static_cast<long>(kinds.size()));
    if (fileio::testing::kWalksSampledHere) {
        EXPECT_EQ(failed, SamplePoints(kinds, ENOSPC));
        EXPECT_EQ(killed, SamplePoints(kinds, kSampleEvery - 1));
        EXPECT_LT(failed.size(), every.size());
    } else {
        EXPECT_EQ(failed, every);
        EXPECT_EQ(killed, every);
    }
    fileio::testing::Disarm();
}

}  // namespace
