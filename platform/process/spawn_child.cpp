#include "spawn_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "Deadline.h"
#include "keeper_report.h"
#include "process.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char **environ;
// glibc's clone under its own name: clone is the name the race checker
// wraps with its fork handlers, which wait for threads.
extern "C" int __clone(int (*fn)(void *), void *stack, int flags, void *arg, ...);

namespace proc::detail {
namespace {

constexpr const char *keeper_name = "corvane_keeper";

std::string find_keeper() {
  const std::string beside = program_beside_module(reinterpret_cast<const void *>(&find_keeper), keeper_name);
  if (!beside.empty()) return beside;
#ifdef CORVANE_KEEPER_BUILT
  return CORVANE_KEEPER_BUILT;
#else
  return "";
#endif
}

// Everything our direct child needs, made before it exists: it shares our
// memory until its exec, and may only make system calls.
struct Launch {
  char *const *argv;  // the keeper's command line
  char *const *envp;
  const Stream (&streams)[3];
  const char *cwd;
  int report;  // kept across the exec
  int error;   // written by the child: the errno of the step that failed
};

// Our direct child runs in our memory, on a stack of its own, while the
// thread that made it waits (CLONE_VM | CLONE_VFORK, as glibc's posix_spawn
// does: no copy of this process).  It may not take a lock, or enter a
// library routine that may take one (malloc, the sanitizers' wrappers of
// system calls), so its code calls the kernel only, through syscall(), which
// no sanitizer wraps, and is left out of the sanitizers' instrumentation:
// its stack is unknown to them.  Every signal stays blocked in it until the
// exec, which resets every handler of ours: none runs in it.
#if defined(__clang__) && __has_attribute(disable_sanitizer_instrumentation)
#define CORVANE_KERNEL_ONLY __attribute__((disable_sanitizer_instrumentation, no_sanitize("address", "thread")))
#else
#define CORVANE_KERNEL_ONLY __attribute__((no_sanitize("address", "thread")))
#endif

// Makes descriptor target what s says; false (errno set) when a step fails.
CORVANE_KERNEL_ONLY bool set_stream(const Stream &s, int target) {
  if (s.fd == target) return syscall(SYS_fcntl, target, F_SETFD, 0) == 0;  // kept across exec
  if (s.fd >= 0) return syscall(SYS_dup3, s.fd, target, 0) == target;
  if (!s.dev_null) return true;
  const long fd = syscall(SYS_openat, AT_FDCWD, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
  if (fd < 0 || fd == target) return fd >= 0;
  const bool ok = syscall(SYS_dup3, fd, target, 0) == target;
  const int error = errno;
  syscall(SYS_close, fd);
  errno = error;
  return ok;
}

CORVANE_KERNEL_ONLY int become_keeper(void *launch) {
  Launch &l = *static_cast<Launch *>(launch);
  // Outputs first, as a capture pipe may sit on descriptor 0.
  bool ok = set_stream(l.streams[1], 1) && set_stream(l.streams[2], 2) && set_stream(l.streams[0], 0);
  if (ok && l.cwd) ok = syscall(SYS_chdir, l.cwd) == 0;
  if (ok) ok = syscall(SYS_fcntl, l.report, F_SETFD, 0) == 0;
  if (ok) syscall(SYS_execve, l.argv[0], l.argv, l.envp);
  l.error = errno ? errno : ENOEXEC;
  return 127;
}

#undef CORVANE_KERNEL_ONLY

// The child's stack until its exec; it runs a few frames of system calls.
constexpr size_t child_stack_size = 64 * 1024;

// Starts our direct child, which becomes the keeper, and returns its pid
// (-1: errno set).  A step that failed leaves its errno in l.error, the child
// ended but not collected.  Its exit signal is 0 until the exec, so the host's
// SIGCHLD handling never sees a failed start; the exec makes it SIGCHLD.
pid_t start_keeper(Launch &l, int &pidfd) {
  void *stack = mmap(nullptr, child_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  // Every signal waits, for this thread only, until the exec (glibc's
  // pthread_sigmask would leave two of its own open).
  const std::uint64_t all = ~std::uint64_t{0};
  std::uint64_t old = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, sizeof old);
  char *top = static_cast<char *>(stack) + child_stack_size;
  // A kernel without CLONE_PIDFD ignores it and leaves pidfd at -1.
  const pid_t pid = __clone(become_keeper, top, CLONE_VM | CLONE_VFORK | CLONE_PIDFD, &l, &pidfd);
  const int error = errno;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, sizeof old);
  munmap(stack, child_stack_size);
  errno = error;
  return pid;
}

// Reads one report; false at the end of the pipe.
bool read_report(int fd, KeeperReport &r) {
  size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = read(fd, reinterpret_cast<char *>(&r) + got, sizeof r - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Collects the keeper (ended, or ending now that it has reported), unless
// the host or the kernel already has.
void reap_keeper(const Child &child) {
  siginfo_t info{};
  if (child.keeper_pidfd >= 0) {
    int r;
    while ((r = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child.keeper_pidfd), &info,
                       WEXITED | __WALL)) < 0 && errno == EINTR) {
    }
    if (r == 0 || errno != EINVAL) return;  // EINVAL: a kernel that cannot wait on a pidfd
  }
  while (waitid(P_PID, static_cast<id_t>(child.keeper), &info, WEXITED | __WALL) < 0 && errno == EINTR) {
  }
}

void release(Child &child) {
  if (child.keeper > 0) reap_keeper(child);
  for (int *fd : {&child.reports, &child.pidfd, &child.keeper_pidfd})
    if (*fd >= 0) close(*fd);
  child.keeper = child.pid = -1;
  child.reports = child.pidfd = child.keeper_pidfd = -1;
}

// The keeper's report descriptor, above the standard streams its start sets.
int report_end(int fd) {
  if (fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

}  // namespace

const char *keeper_program() {
  static const std::string path = find_keeper();
  return path.c_str();
}

Child spawn_child(const char *program, char *const argv[], const Stream (&streams)[3], const char *cwd,
                  const char *keeper) {
  Child child;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    child.error = errno;
    return child;
  }
  if ((report[1] = report_end(report[1])) < 0) {
    child.error = errno;
    close(report[0]);
    return child;
  }
  // The keeper's command line: keeper_main.cpp.
  struct sigaction host_chld {};
  sigaction(SIGCHLD, nullptr, &host_chld);
  std::string fd = std::to_string(report[1]);
  char ignores[] = {host_chld.sa_handler == SIG_IGN ? '1' : '0', '\0'};
  std::vector<char *> keeper_argv{const_cast<char *>(keeper ? keeper : keeper_program()), fd.data(), ignores,
                                  const_cast<char *>(program)};
  for (char *const *a = argv; *a; ++a) keeper_argv.push_back(*a);
  keeper_argv.push_back(nullptr);

  Launch launch{keeper_argv.data(), environ, streams, cwd, report[1], 0};
  int keeper_pidfd = -1;
  const pid_t pid = start_keeper(launch, keeper_pidfd);
  const int clone_error = errno;
  close(report[1]);
  child.keeper = pid;
  child.keeper_pidfd = keeper_pidfd;
  if (pid < 0 || launch.error) {
    child.error = pid < 0 ? clone_error : launch.error;
    close(report[0]);
    release(child);
    return child;
  }
  child.reports = report[0];
  KeeperReport r;
  if (!read_report(child.reports, r) || r.kind != KeeperReport::Started) {
    child.error = r.kind == KeeperReport::Failed && r.value ? r.value : ECHILD;
    release(child);
    return child;
  }
  child.pid = r.value;
  // The program cannot have been replaced by another process with its pid
  // unless it has ended, and its end is then in the pipe before any signal
  // of ours would be sent.
  child.pidfd = static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0));
  return child;
}

Child spawn_lasting(const char *program, char *const argv[], const Stream (&streams)[3]) {
  return spawn_child(program, argv, streams, nullptr);
}

bool wait_child_end(const Child &child, int timeout_ms) {
  const threads::Deadline deadline(timeout_ms);
  for (;;) {
    pollfd p{child.reports, POLLIN, 0};
    const int r = poll(&p, 1, deadline.remaining_ms());
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // then collecting tells
  }
}

int collect_child(Child &child, bool block, int &exit_code, int &term_signal) {
  if (!block && !wait_child_end(child, 0)) return 0;
  KeeperReport r;
  const bool told = read_report(child.reports, r) && r.kind == KeeperReport::Ended;
  release(child);
  if (!told) return -1;
  if (WIFEXITED(r.value)) exit_code = WEXITSTATUS(r.value);
  if (WIFSIGNALED(r.value)) term_signal = WTERMSIG(r.value);
  return 1;
}

void forget_child(Child &child) {
  child.keeper = -1;
  release(child);
}

void signal_child(const Child &child, int sig) {
  if (child.pidfd >= 0)
    syscall(SYS_pidfd_send_signal, child.pidfd, sig, nullptr, 0);
  else
    kill(child.pid, sig);
}

}  // namespace proc::detail
