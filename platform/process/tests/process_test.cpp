#include "process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "StartThread.h"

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
  EXPECT_EQ(proc::run("/usr/bin/python3", {"python3", "-c", "import sys; sys.exit(42)"}).exit_code, 42);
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

TEST(Process, InputFromADescriptorIsReadAsStandardInputAndByItsDevicePath) {
  const char *tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/process_input_XXXXXX";
  const int made = mkstemp(name.data());
  ASSERT_GE(made, 0) << name;
  ASSERT_EQ(write(made, "bytes", 5), 5);
  close(made);
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unlink(name.c_str());
  for (const char *read : {"-", "/dev/stdin"}) {
    std::string out;
    proc::Options o;
    o.capture = &out;
    o.input = fd;
    const auto r = proc::run("/bin/cat", {"cat", read}, o);
    EXPECT_EQ(r.exit_code, 0) << read;
    EXPECT_EQ(out, "bytes") << read;
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);  // "-" reads on from our offset
  }
  close(fd);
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

  auto killed = proc::run("/usr/bin/python3", {"python3", "-c", "import os, signal; os.kill(os.getpid(), signal.SIGTERM)"});
  EXPECT_EQ(killed.exit_code, -1);
  EXPECT_EQ(killed.term_signal, 15);
}

// A child that no thread can be started to wait for (the process at its
// thread limit) is left with no wait that blocks its caller, and a later
// run collects it once it has ended.
TEST(Process, AChildNoThreadCanWaitForIsCollectedByALaterRun) {
  const char *tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/reap.XXXXXX";
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string pid_file = folder + "/pid", hold = folder + "/hold";
  // On any way out: a child still held is let go, the folder goes.
  struct Cleanup {
    const std::string &folder, &pid_file, &hold;
    ~Cleanup() {
      unlink(hold.c_str());
      unlink(pid_file.c_str());
      unlink((folder + "/pid.new").c_str());
      rmdir(folder.c_str());
    }
  } cleanup{folder, pid_file, hold};
  struct Case {
    const char *what;
    bool detach;
  } cases[] = {{"detached", true}, {"left running at its time limit", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    proc::Options o;
    o.cwd = folder;
    o.detach = c.detach;
    o.timeout_ms = c.detach ? -1 : 100;
    o.kill_on_timeout = false;
    std::ofstream{hold};
    const auto start = std::chrono::steady_clock::now();
    proc::Result r;
    {
      threads::testing::FailingThreadStarts failing(1, threads::testing::kAllStarts);
      // Tells the pid of its parent, the run's own child, which waits for it.
      r = proc::run("/usr/bin/python3",
                    {"python3", "-c",
                     "import os, time\n"
                     "open('pid.new', 'w').write(str(os.getppid()))\n"
                     "os.rename('pid.new', 'pid')\n"
                     "while os.path.exists('hold'): time.sleep(0.02)\n"},
                    o);
      EXPECT_EQ(threads::testing::ThreadStartsSeen(), 1);
    }
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.timed_out, !c.detach);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The child tells the pid, then ends once let go.
    pid_t pid = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !pid && std::chrono::steady_clock::now() < until;) {
      std::ifstream in(pid_file);
      if (!(in >> pid)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(pid, 0);
    unlink(hold.c_str());
    // Waits until it has ended, leaving it uncollected.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | __WALL), 0) << "already collected";
    EXPECT_EQ(proc::run("/bin/true", {"true"}).exit_code, 0);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG | __WALL), -1);
    EXPECT_EQ(errno, ECHILD) << "the ended child was not collected";
    unlink(pid_file.c_str());
  }
}
