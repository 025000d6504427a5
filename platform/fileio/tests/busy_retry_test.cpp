#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "BusyRetry.h"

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
