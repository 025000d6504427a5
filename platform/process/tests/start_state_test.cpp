// What a child program starts with and what its keeper keeps: no blocked
// signal, SIGPIPE at its default, what we ignore still ignored (SIGCHLD
// only when we ignore it); the keeper holds none of our descriptors; a
// start that fails tells the errno of the step that failed; programs start
// from many threads at once while others hold the allocator's and their own
// locks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "spawn_child.h"

namespace {

void on_signal(int) {}

// Sets a signal's action for one case and puts the old one back.
class ScopedAction {
 public:
  ScopedAction(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = handler;
    sigaction(sig, &action, &old_);
  }
  ~ScopedAction() { sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

constexpr std::uint64_t Bit(int sig) { return std::uint64_t{1} << (sig - 1); }

// The signal set of one "Key:" line of /proc/<pid>/status.
std::uint64_t SignalSet(const std::string &status, const std::string &key) {
  const size_t at = status.find("\n" + key + ":\t");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << key << " in:\n" << status;
    return ~std::uint64_t{0};
  }
  return std::strtoull(status.c_str() + at + key.size() + 3, nullptr, 16);
}

// The program's own /proc/self/status, started while this thread blocks
// SIGUSR1 and SIGTERM.
std::string StatusOfAProgram() {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  std::string out;
  proc::Options o;
  o.capture = &out;
  o.timeout_ms = 20000;
  const proc::Result r = proc::run("/bin/cat", {"cat", "/proc/self/status"}, o);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(r.exit_code, 0);
  return out;
}

TEST(ProcessStart, TheProgramStartsWithNoBlockedSignalAndOnlyWhatWeIgnoreIgnored) {
  ScopedAction handled(SIGUSR1, on_signal);
  ScopedAction ignored(SIGUSR2, SIG_IGN);
  ScopedAction pipe(SIGPIPE, SIG_IGN);
  for (const bool host_ignores_sigchld : {false, true}) {
    SCOPED_TRACE(host_ignores_sigchld ? "SIGCHLD ignored" : "SIGCHLD handled");
    ScopedAction chld(SIGCHLD, host_ignores_sigchld ? SIG_IGN : on_signal);
    const std::string status = StatusOfAProgram();
    EXPECT_EQ(SignalSet(status, "SigBlk"), 0u);
    const std::uint64_t ign = SignalSet(status, "SigIgn");
    EXPECT_NE(ign & Bit(SIGUSR2), 0u) << "an ignored signal was not kept ignored";
    EXPECT_EQ(ign & Bit(SIGPIPE), 0u) << "SIGPIPE is not at its default";
    EXPECT_EQ(ign & Bit(SIGUSR1), 0u);
    EXPECT_EQ((ign & Bit(SIGCHLD)) != 0, host_ignores_sigchld);
  }
}

// Our descriptors that a copy of the process would inherit (no close on
// exec) are closed in the keeper, which outlives the program.
TEST(ProcessStart, TheKeeperHoldsNoneOfOurDescriptors) {
  int ours[2];
  ASSERT_EQ(pipe(ours), 0);
  std::string out;
  proc::Options o;
  o.capture = &out;
  o.timeout_ms = 20000;
  // The keeper closes them right after the program's start: waits for that.
  const proc::Result r = proc::run(
      "/usr/bin/python3",
      {"python3", "-c",
       "import os, time\n"
       "folder = '/proc/%d/fd' % os.getppid()\n"
       "end = time.monotonic() + 15\n"
       "while len(os.listdir(folder)) > 1 and time.monotonic() < end: time.sleep(0.01)\n"
       "print(' '.join(os.readlink(folder + '/' + fd) for fd in os.listdir(folder)))\n"},
      o);
  struct stat own {};
  ASSERT_EQ(fstat(ours[0], &own), 0);
  close(ours[0]);
  close(ours[1]);
  EXPECT_EQ(r.exit_code, 0);
  // One pipe: the keeper's reports to us, which is not the pipe of ours.
  EXPECT_EQ(out.rfind("pipe:[", 0), 0u) << out;
  EXPECT_EQ(out.find(' '), std::string::npos) << out;
  EXPECT_EQ(out.find("pipe:[" + std::to_string(own.st_ino) + "]"), std::string::npos) << out;
}

TEST(ProcessStart, AFailedStartTellsTheErrnoOfItsStep) {
  const char *tmp = std::getenv("TMPDIR");
  std::string plain = std::string(tmp && *tmp ? tmp : "/tmp") + "/not_a_program_XXXXXX";
  const int made = mkstemp(plain.data());
  ASSERT_GE(made, 0);
  close(made);
  struct Case {
    const char *what;
    const char *program;
    const char *cwd;
    int input;
    int error;
  } cases[] = {
      {"starts", "/bin/true", nullptr, -1, 0},
      {"missing program", "/no/such/program", nullptr, -1, ENOENT},
      {"not executable", plain.c_str(), nullptr, -1, EACCES},
      {"a folder", "/", nullptr, -1, EACCES},
      {"missing working folder", "/bin/true", "/no/such/folder", -1, ENOENT},
      {"input not open", "/bin/true", nullptr, 1000, EBADF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    char name[] = "x";
    char *const argv[] = {name, nullptr};
    proc::detail::Stream streams[3];
    streams[0] = {c.input, c.input < 0};
    streams[1].dev_null = streams[2].dev_null = true;
    proc::detail::Child child = proc::detail::spawn_child(c.program, argv, streams, c.cwd);
    EXPECT_EQ(child.error, c.error);
    EXPECT_EQ(child.keeper >= 0, c.error == 0);
    if (child.keeper < 0) continue;
    int exit_code = -1, term_signal = 0;
    EXPECT_EQ(proc::detail::collect_child(child, true, exit_code, term_signal), 1);
    EXPECT_EQ(exit_code, 0);
  }
  unlink(plain.c_str());
}

// Our direct child runs in this process's memory, made while other threads
// run, until it execs the keeper: it must wait for no lock they held at that
// moment (the allocator's, a sanitizer's), in every build.  Each program's output reaches its own run.
TEST(ProcessStart, ProgramsStartFromManyThreadsWhileOthersHoldLocks) {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::vector<std::thread> busy;
  for (int i = 0; i < 2; ++i)
    busy.emplace_back([&] {
      while (!stop) {
        const std::lock_guard<std::mutex> held(lock);
        std::vector<std::unique_ptr<std::string>> kept;
        for (int n = 0; n < 64; ++n) kept.push_back(std::make_unique<std::string>(100 + n, 'x'));
      }
    });
  std::vector<std::thread> starters;
  std::atomic<int> right{0};
  constexpr int threads = 4, runs = 10;
  for (int t = 0; t < threads; ++t)
    starters.emplace_back([&, t] {
      for (int run = 0; run < runs; ++run) {
        const std::string word = std::to_string(t) + "-" + std::to_string(run);
        std::string out;
        proc::Options o;
        o.capture = &out;
        o.timeout_ms = 60000;
        const proc::Result r = proc::run("/bin/echo", {"echo", word}, o);
        if (r.exit_code == 0 && !r.timed_out && out == word + "\n") ++right;
      }
    });
  for (std::thread &s : starters) s.join();
  stop = true;
  for (std::thread &b : busy) b.join();
  EXPECT_EQ(right.load(), threads * runs);
}

}  // namespace
