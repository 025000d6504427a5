#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "StartThread.h"

extern char **environ;

namespace proc {
namespace {

// False while the child runs (WNOHANG); else fills the result's codes.
bool collect(pid_t pid, int flags, Result &result) {
  int status = 0;
  pid_t r;
  do r = waitpid(pid, &status, flags);
  while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  if (r > 0 && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (r > 0 && WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return true;
}

// Children no thread could be started to wait for (the process at its
// thread limit): collected, without waiting, on the next run.
std::mutex unreaped_lock;
std::vector<pid_t> unreaped;

void reap_ended() {
  std::lock_guard guard(unreaped_lock);
  std::erase_if(unreaped, [](pid_t pid) {
    Result ignored;
    return collect(pid, WNOHANG, ignored);
  });
}

// Collects the exit status of a child we no longer wait for, so that it
// leaves no zombie.
void reap_later(pid_t pid) {
  std::optional<std::thread> waiter = threads::StartThread([pid] {
    Result ignored;
    collect(pid, 0, ignored);
  });
  if (waiter) {
    waiter->detach();
    return;
  }
  std::lock_guard guard(unreaped_lock);
  unreaped.push_back(pid);
}

}  // namespace

Result run(const std::string &program, const std::vector<std::string> &args, const Options &options) {
  reap_ended();
  Result result;
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char *>(program.c_str()));
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  if (options.capture && pipe2(out, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (options.capture_errors)
      posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else if (!options.inherit_output) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!options.inherit_output) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // The child starts with no blocked signals and SIGPIPE at its default,
  // whatever this process does with them.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int rc = program.empty() ? ENOENT : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (out[1] >= 0) close(out[1]);
  if (rc != 0) {
    if (out[0] >= 0) close(out[0]);
    return result;
  }
  result.started = true;
  if (options.detach) {
    if (out[0] >= 0) close(out[0]);
    reap_later(pid);
    return result;
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeout_ms < 0 ? 0 : options.timeout_ms);
  auto remaining = [&]() -> int {
    if (options.timeout_ms < 0) return -1;
    // Round up: a truncated fraction would end the wait before the limit.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  // Read the output until the child closes it (or time runs out).
  if (out[0] >= 0) {
    char buf[4096];
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      int t = remaining();
      int r = poll(&p, 1, t);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      options.capture->append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
  }
  if (options.timeout_ms < 0) {
    collect(pid, 0, result);
    return result;
  }
  // Short pauses first: most children end quickly.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (collect(pid, WNOHANG, result)) return result;
    if (Clock::now() >= deadline) {
      result.timed_out = true;
      if (options.kill_on_timeout) {
        kill(pid, SIGKILL);
        Result killed;
        collect(pid, 0, killed);
      } else {
        reap_later(pid);
      }
      return result;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

std::string find_in_path(const std::string &name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char *path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
    std::string candidate = dir + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace proc
