// No copy of this process runs code to start a program: our only child is
// the keeper program, whatever the host does with SIGCHLD (the host may even
// collect the keeper, and the program's status still reaches us); a keeper
// that cannot run fails the start with an errno and leaves no child.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "spawn_child.h"

namespace {

// Gives the path with its symbolic links resolved, so that two names of one program compare equal,
// or an empty string when it cannot be resolved.
std::string RealPath(const std::string &path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? real : "";
}

// The parent pid in /proc/<pid>/status.
pid_t ParentOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The wanted line looks like "PPid:", a tab, then the number: atoi starts after the label's five
  // characters and skips the tab. A process that is gone has no such file, which gives -1.
  while (std::getline(status, line))
    if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::atoi(line.c_str() + 5));
  return -1;
}

// Every child of this process, living or not yet collected.
std::set<pid_t> OurChildren() {
  std::set<pid_t> children;
  // The kernel lists children under the thread that started them, so the lists of all our threads
  // are joined.
  DIR *tasks = opendir("/proc/self/task");
  if (!tasks) return children;
  while (const dirent *task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
    pid_t pid;
    while (list >> pid) children.insert(pid);
  }
  closedir(tasks);
  return children;
}

enum class HostWay { Handles, Ignores, ReapsEveryChild };

// Does nothing, yet differs from SIG_IGN: with a handler set, an ended child stays until someone
// waits for it.
void on_sigchld(int) {}

// Sets the SIGCHLD action for one pass of the loop; the destructor puts the old one back, also
// when an ASSERT leaves the test early. ReapsEveryChild gets the same handler as Handles, since a
// thread in the test does that reaping.
class SigchldAs {
 public:
  explicit SigchldAs(HostWay host) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = host == HostWay::Ignores ? SIG_IGN : on_sigchld;
    action.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &action, &old_);
  }
  ~SigchldAs() { sigaction(SIGCHLD, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

TEST(Keeper, OurOnlyChildIsTheKeeperProgramAndTheStatusArrivesWhateverTheHostDoes) {
  const std::string keeper = RealPath(proc::detail::keeper_program());
  ASSERT_FALSE(keeper.empty()) << proc::detail::keeper_program();
  const std::string self = RealPath("/proc/self/exe");
  for (const HostWay host : {HostWay::Handles, HostWay::Ignores, HostWay::ReapsEveryChild}) {
    SCOPED_TRACE(host == HostWay::Handles ? "handled" : host == HostWay::Ignores ? "ignored" : "waitpid(-1)");
    SigchldAs sigchld(host);
    const std::set<pid_t> before = OurChildren();
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    // The shell blocks in read until the test writes a line, so it and its keeper are still alive
    // while /proc is looked at.
    char sh[] = "sh", c[] = "-c", script[] = "read line; exit 42";
    char *const argv[] = {sh, c, script, nullptr};
    proc::detail::Stream streams[3];
    streams[0].fd = input[0];
    streams[1].dev_null = streams[2].dev_null = true;
    proc::detail::Child child = proc::detail::spawn_child("/bin/sh", argv, streams, nullptr);
    close(input[0]);
    ASSERT_GT(child.keeper, 0) << child.error;

    // Children from before the start are taken out, so exactly the keeper must remain; the program
    // itself would show up here if it were our direct child.
    std::set<pid_t> started = OurChildren();
    for (pid_t pid : before) started.erase(pid);
    EXPECT_EQ(started, std::set<pid_t>{child.keeper});
    EXPECT_EQ(RealPath("/proc/" + std::to_string(child.keeper) + "/exe"), keeper);
    EXPECT_EQ(ParentOf(child.pid), child.keeper);
    EXPECT_NE(RealPath("/proc/" + std::to_string(child.pid) + "/exe"), self);

    // The host's own wait for any child takes the keeper's end first.
    std::thread reaper;
    pid_t reaped = 0;
    if (host == HostWay::ReapsEveryChild)
      reaper = std::thread([&] {
        // Passes over other children until the keeper is taken; with no child left, waitpid gives
        // -1 and the loop ends too.
        while ((reaped = waitpid(-1, nullptr, 0)) > 0 && reaped != child.keeper) {
        }
      });
    EXPECT_EQ(write(input[1], "\n", 1), 1);
    close(input[1]);
    // Joining first makes sure the keeper is already collected when the library starts to wait,
    // and makes reaped safe to read here.
    if (reaper.joinable()) reaper.join();
    if (host == HostWay::ReapsEveryChild) {
      EXPECT_EQ(reaped, child.keeper);
    }
    ASSERT_TRUE(proc::detail::wait_child_end(child, 60000));
    int exit_code = -1, term_signal = 0;
    // 1, not -1: the status came through the pipe although the keeper may be gone.
    EXPECT_EQ(proc::detail::collect_child(child, true, exit_code, term_signal), 1);
    EXPECT_EQ(exit_code, 42);
    EXPECT_EQ(term_signal, 0);
  }
}

TEST(Keeper, AKeeperThatCannotRunFailsTheStartAndLeavesNoChild) {
  const char *tmp = std::getenv("TMPDIR");
  std::string plain = std::string(tmp && *tmp ? tmp : "/tmp") + "/not_a_keeper_XXXXXX";
  // mkstemp makes the file without execute permission, hence EACCES below.
  const int made = mkstemp(plain.data());
  ASSERT_GE(made, 0);
  close(made);
  // The first three fail in exec itself, whose errno comes back. /bin/true does start, but ends
  // without reporting anything, which is told as ECHILD.
  const struct {
    const char *what;
    const char *keeper;
    int error;
  } cases[] = {
      {"missing", "/no/such/keeper", ENOENT},
      {"not executable", plain.c_str(), EACCES},
      {"a folder", "/", EACCES},
      {"ends without a word", "/bin/true", ECHILD},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::set<pid_t> before = OurChildren();
    char name[] = "true";
    char *const argv[] = {name, nullptr};
    proc::detail::Stream streams[3];
    streams[0].dev_null = streams[1].dev_null = streams[2].dev_null = true;
    const proc::detail::Child child = proc::detail::spawn_child("/bin/true", argv, streams, nullptr, c.keeper);
    EXPECT_EQ(child.keeper, -1);
    EXPECT_EQ(child.error, c.error);
    // An ended but uncollected keeper would still be listed, so this also catches a zombie.
    for (pid_t pid : OurChildren()) EXPECT_TRUE(before.count(pid)) << "a child was left: " << pid;
  }
  unlink(plain.c_str());
}

}  // namespace
