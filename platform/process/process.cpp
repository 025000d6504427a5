#include "process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "StartThread.h"
#include "Deadline.h"
#include "spawn_child.h"

namespace proc {
namespace {

using detail::Child;

// Collects the child's end into the result; false while it still runs
// (when not blocking).
bool collect(Child &child, bool block, Result &result) {
  const int r = detail::collect_child(child, block, result.exit_code, result.term_signal);
  if (r == 0) return false;
  result.status_lost = r < 0;
  return true;
}

// Children no thread could be started to wait for (the process at its
// thread limit): collected, without waiting, on the next run.
std::mutex unreaped_lock;
std::vector<Child> unreaped;

void reap_ended() {
  std::lock_guard guard(unreaped_lock);
  std::erase_if(unreaped, [](Child &child) {
    Result ignored;
    return collect(child, false, ignored);
  });
}

// Collects the exit status of a child we no longer wait for, so that it
// leaves no zombie.
void reap_later(Child child) {
  std::optional<std::thread> waiter = threads::StartThread([child]() mutable {
    Result ignored;
    collect(child, true, ignored);
  });
  if (waiter) {
    waiter->detach();
    return;
  }
  std::lock_guard guard(unreaped_lock);
  unreaped.push_back(child);
}

// Reads the child's output until it closes it or the deadline passes.
void read_output(int fd, const threads::Deadline &deadline, std::string &into) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, deadline.remaining_ms());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    into.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

Result run(const std::string &program, const std::vector<std::string> &args, const Options &options) {
  reap_ended();
  Result result;
  if (program.empty()) return result;
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char *>(program.c_str()));
  argv.push_back(nullptr);

  int out[2] = {-1, -1};
  if (options.capture && pipe2(out, O_CLOEXEC) != 0) return result;
  detail::Stream streams[3];
  if (options.capture) {
    streams[1].fd = out[1];
    if (options.capture_errors)
      streams[2].fd = out[1];
    else
      streams[2].dev_null = true;
  } else if (!options.inherit_output) {
    streams[1].dev_null = streams[2].dev_null = true;
  }
  streams[0].dev_null = !options.inherit_output;
  // The child sets its outputs before its input: an input on descriptor 1
  // or 2 is moved out of their way first.
  int input = -1;
  if (options.input == 1 || options.input == 2) {
    input = fcntl(options.input, F_DUPFD_CLOEXEC, 3);
    if (input < 0) {
      if (out[0] >= 0) close(out[0]);
      if (out[1] >= 0) close(out[1]);
      return result;
    }
  }
  if (options.input >= 0) streams[0] = {input >= 0 ? input : options.input, false};

  Child child = detail::spawn_child(program.c_str(), argv.data(), streams,
                                    options.cwd.empty() ? nullptr : options.cwd.c_str());
  if (input >= 0) close(input);
  if (out[1] >= 0) close(out[1]);
  if (child.keeper < 0) {
    if (out[0] >= 0) close(out[0]);
    return result;
  }
  result.started = true;
  if (options.detach) {
    if (out[0] >= 0) close(out[0]);
    reap_later(child);
    return result;
  }

  const threads::Deadline deadline(options.timeout_ms);
  if (out[0] >= 0) {
    read_output(out[0], deadline, *options.capture);
    close(out[0]);
  }
  if (detail::wait_child_end(child, deadline.remaining_ms())) {
    collect(child, true, result);
    return result;
  }
  result.timed_out = true;
  if (options.kill_on_timeout) {
    detail::signal_child(child, SIGKILL);
    Result killed;
    collect(child, true, killed);
  } else {
    reap_later(child);
  }
  return result;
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

std::string program_beside_module(const void *code, const char *name) {
  Dl_info info{};
  if (!dladdr(code, &info) || !info.dli_fname) return "";
  const std::string module = info.dli_fname;
  const size_t slash = module.rfind('/');
  // (Resolved now: a child may change its folder before it runs the program.)
  char *real = realpath(((slash == std::string::npos ? std::string("./") : module.substr(0, slash + 1)) + name).c_str(),
                        nullptr);
  if (!real) return "";
  const std::string path = real;
  std::free(real);
  return access(path.c_str(), X_OK) == 0 ? path : "";
}

}  // namespace proc
