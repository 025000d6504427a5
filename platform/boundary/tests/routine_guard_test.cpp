// The shared guard: what each kind of exception becomes at an exported
// routine's edge.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "RoutineGuard.h"

namespace {

std::string g_reported;
void remember(const char *line) { g_reported = line; }

// One row: what raise throws, and the result and line guarded() must give for it.
struct Case {
  const char *what;
  void (*raise)();
  int result;
  const char *line;
};

// The two failure results differ, -2 for memory and -1 otherwise, so a row shows which one was
// picked. bad_array_new_length derives from bad_alloc and so counts as memory.
const Case kCases[] = {
    {"out of memory", [] { throw std::bad_alloc(); }, -2, "routine: not enough memory"},
    {"array length", [] { throw std::bad_array_new_length(); }, -2, "routine: not enough memory"},
    {"own text", [] { throw std::runtime_error("cannot read the table"); }, -1, "routine: cannot read the table"},
    {"no text", [] { throw 7; }, -1, "routine: unknown exception"},
};

}  // namespace

TEST(RoutineGuard, EachExceptionGivesItsResultAndLine) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // Cleared so that a line left by the previous row cannot pass for this one.
    g_reported.clear();
    bool cleaned = false;
    const int r = boundary::guarded<int>(
        "routine", {-2, -1}, remember, [&]() -> int { c.raise(); return 1; }, [&] { cleaned = true; });
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(g_reported, c.line);
    EXPECT_TRUE(cleaned);
  }
}

TEST(RoutineGuard, ANormalReturnPassesUntouched) {
  g_reported.clear();
  bool cleaned = false;
  EXPECT_EQ(boundary::guarded<int>("routine", -1, remember, [] { return 5; }, [&] { cleaned = true; }), 5);
  EXPECT_TRUE(g_reported.empty());
  EXPECT_FALSE(cleaned);
}

// Body, cleanup and reporter throw in turn; guarded() is noexcept, so an exception escaping either
// inner try would end the test process.
TEST(RoutineGuard, AThrowingReporterOrCleanupDoesNotEscape) {
  const int r = boundary::guarded<int>(
      "routine", -1, [](const char *) { throw std::bad_alloc(); }, []() -> int { throw std::bad_alloc(); },
      [] { throw std::runtime_error("cleanup"); });
  EXPECT_EQ(r, -1);
}
