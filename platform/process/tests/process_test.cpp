#include "process.h"

#include <gtest/gtest.h>

#include <chrono>

TEST(Process, ArgumentsReachTheChildUnchangedWithoutAShell) {
  std::string out;
  proc::Options o;
  o.capture = &out;
  auto r = proc::run("/usr/bin/printf", {"printf", "[%s]", "a b", "$(id)", "'q'", ";ls"}, o);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(out, "[a b][$(id)]['q'][;ls]");
}

TEST(Process, ExitCodesWorkingFolderAndFailures) {
  EXPECT_EQ(proc::run("/bin/sh", {"sh", "-c", "exit 42"}).exit_code, 42);
  std::string out;
  proc::Options o;
  o.capture = &out;
  o.cwd = "/usr";
  EXPECT_EQ(proc::run("/bin/pwd", {"pwd"}, o).exit_code, 0);
  EXPECT_EQ(out, "/usr\n");
  auto missing = proc::run("/no/such/program", {"x"});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.exit_code, -1);
  EXPECT_EQ(proc::find_in_path("sh").empty(), false);
  EXPECT_EQ(proc::find_in_path("no-such-program-here"), "");
}

TEST(Process, TimeLimitKillsTheChild) {
  proc::Options o;
  o.timeout_ms = 200;
  auto start = std::chrono::steady_clock::now();
  auto r = proc::run("/bin/sleep", {"sleep", "10"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Process, TimeLimitIsNeverCutShort) {
  // Short limits, with and without captured output: the wait lasts at least the limit.
  for (int i = 0; i < 20; ++i) {
    std::string out;
    proc::Options o;
    o.timeout_ms = 7;
    if (i % 2) o.capture = &out;
    auto start = std::chrono::steady_clock::now();
    auto r = proc::run("/bin/sleep", {"sleep", "5"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7)) << "run " << i;
  }
}

TEST(Process, ChildLeftRunningOrDetachedAndItsSignal) {
  // Children that outlive the bounds by far, which leave a busy machine
  // seconds for starting them.
  proc::Options o;
  o.timeout_ms = 100;
  o.kill_on_timeout = false;
  auto start = std::chrono::steady_clock::now();
  auto left = proc::run("/bin/sleep", {"sleep", "4"}, o);
  EXPECT_TRUE(left.timed_out);
  EXPECT_EQ(left.exit_code, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));

  proc::Options d;
  d.detach = true;
  start = std::chrono::steady_clock::now();
  auto detached = proc::run("/bin/sleep", {"sleep", "4"}, d);
  EXPECT_TRUE(detached.started);
  EXPECT_FALSE(detached.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));

  auto killed = proc::run("/bin/sh", {"sh", "-c", "kill -TERM $$"});
  EXPECT_EQ(killed.exit_code, -1);
  EXPECT_EQ(killed.term_signal, 15);
}
