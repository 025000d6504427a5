// Child programs' results under every way a host may treat SIGCHLD: ignored
// (the kernel would reap children by itself), SA_NOCLDWAIT, or a handler of
// its own that reaps every child with waitpid(-1), which may take our direct
// child, the keeper program, but not the program's status: the keeper has
// told it through its pipe by then.  Each case puts the host's previous
// action back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "testing/SignalStorm.h"
#include "process.h"

namespace {

enum class Host { Ignores, NoChildWait, ReapsEveryChild };

void reap_every_child(int) {
  const int saved = errno;
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

class HostSigchld {
 public:
  explicit HostSigchld(Host host) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = host == Host::Ignores ? SIG_IGN : host == Host::NoChildWait ? SIG_DFL : reap_every_child;
    action.sa_flags = host == Host::NoChildWait ? SA_NOCLDWAIT : SA_RESTART;
    sigaction(SIGCHLD, &action, &old_);
  }
  ~HostSigchld() { sigaction(SIGCHLD, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

const char *python = "/usr/bin/python3";

struct Case {
  const char *what;
  std::string program;
  std::vector<std::string> args;
  bool started;
  int exit_code;
  int term_signal;
};

const Case cases[] = {
    {"ends well", "/bin/true", {"true"}, true, 0, 0},
    {"exit code", python, {"python3", "-c", "import sys; sys.exit(42)"}, true, 42, 0},
    {"fails", "/bin/false", {"false"}, true, 1, 0},
    {"ended by a signal", python, {"python3", "-c", "import os, signal; os.kill(os.getpid(), signal.SIGTERM)"},
     true, -1, SIGTERM},
    {"missing", "/no/such/program", {"x"}, false, -1, 0},
};

// Runs Python code with its output captured and a generous limit.
proc::Result RunPython(const std::string &code, std::string &out) {
  proc::Options o;
  o.capture = &out;
  o.timeout_ms = 20000;
  return proc::run(python, {"python3", "-c", code}, o);
}

// A program that outlives its limit by far is killed at it: not before,
// nor long after.
void ExpectKilledAtLimit(int limit_ms, bool capture) {
  std::string ignored;
  proc::Options limited;
  limited.timeout_ms = limit_ms;
  if (capture) limited.capture = &ignored;
  const auto start = std::chrono::steady_clock::now();
  const proc::Result slow = proc::run("/bin/sleep", {"sleep", "30"}, limited);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(slow.timed_out);
  EXPECT_GE(took, std::chrono::milliseconds(limit_ms));
  EXPECT_LT(took, std::chrono::seconds(10)) << "the child was not killed";
}

class UnderHost : public ::testing::TestWithParam<Host> {};

TEST_P(UnderHost, ExitCodesReachTheCaller) {
  HostSigchld host(GetParam());
  for (const Case &c : cases) {
    for (const int limit : {-1, 20000}) {
      SCOPED_TRACE(std::string(c.what) + (limit < 0 ? ", no time limit" : ", time limit"));
      proc::Options o;
      o.timeout_ms = limit;
      const proc::Result r = proc::run(c.program, c.args, o);
      EXPECT_EQ(r.started, c.started);
      EXPECT_FALSE(r.timed_out);
      EXPECT_FALSE(r.status_lost);
      EXPECT_EQ(r.exit_code, c.exit_code);
      EXPECT_EQ(r.term_signal, c.term_signal);
    }
  }
}

TEST_P(UnderHost, OutputAndTimeLimit) {
  HostSigchld host(GetParam());
  std::string out;
  EXPECT_EQ(RunPython("import sys; print('out'); sys.exit(3)", out).exit_code, 3);
  EXPECT_EQ(out, "out\n");
  ExpectKilledAtLimit(300, false);
}

INSTANTIATE_TEST_SUITE_P(Process, UnderHost,
                         ::testing::Values(Host::Ignores, Host::NoChildWait, Host::ReapsEveryChild),
                         [](const ::testing::TestParamInfo<Host> &info) {
                           return info.param == Host::Ignores       ? std::string("Ignored")
                                  : info.param == Host::NoChildWait ? std::string("NoChildWait")
                                                                    : std::string("HandlerReapsAll");
                         });

// A host that collects even children without an exit signal (__WALL) takes
// our direct child's end, yet the program's own result still arrives.
TEST(Process, AHostCollectingEveryKindOfChildTakesNoResult) {
  std::atomic<bool> stop{false};
  std::thread host([&] {
    while (!stop) {
      siginfo_t info{};
      if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | __WALL) != 0 || info.si_pid == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 5; ++i) {
    proc::Options o;
    o.timeout_ms = i % 2 ? 20000 : -1;
    const proc::Result r = proc::run(python, {"python3", "-c", "import sys; sys.exit(42)"}, o);
    EXPECT_EQ(r.exit_code, 42) << "run " << i;
    EXPECT_FALSE(r.status_lost);
  }
  stop = true;
  host.join();
}

// Where the end cannot be known (our direct child killed from outside), the
// result says so: started, no codes, never "not started".
TEST(Process, AnEndThatCannotBeKnownIsToldAsSuch) {
  proc::Options o;
  o.timeout_ms = 20000;
  const proc::Result r = proc::run(
      python, {"python3", "-c", "import os, signal, time; os.kill(os.getppid(), signal.SIGKILL); time.sleep(0.2)"}, o);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.status_lost);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.term_signal, 0);
}

// Interruptions, with and without SA_RESTART, neither cut a wait short nor
// lengthen it, nor lose a result.
TEST(Process, SignalsNeitherEndNorStretchWaits) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "SA_RESTART" : "no SA_RESTART");
    SignalStorm storm(std::chrono::microseconds(500), restart);
    std::string out;
    const proc::Result r = RunPython("import sys, time; time.sleep(0.3); print('done'); sys.exit(7)", out);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(out, "done\n");

    proc::Options bare;
    bare.timeout_ms = -1;
    EXPECT_EQ(proc::run(python, {"python3", "-c", "import sys, time; time.sleep(0.3); sys.exit(5)"}, bare).exit_code, 5);

    for (const bool capture : {false, true}) ExpectKilledAtLimit(400, capture);
    EXPECT_GT(storm.count(), 100u) << "too few interruptions to tell";
  }
}

}  // namespace
