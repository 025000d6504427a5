#include "spawn_child.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Deadline.h"

extern char **environ;
// glibc's clone under its own name (see keep).
extern "C" int __clone(int (*fn)(void *), void *stack, int flags, void *arg, ...);

namespace proc::detail {
namespace {

// What the keeper writes into its report pipe, in this order: Started or
// Failed, then (after Started) Ended.
struct Report {
  enum Kind : std::int32_t { Started = 1, Failed = 2, Ended = 3 };
  std::int32_t kind = 0;
  std::int32_t value = 0;  // the program's pid; the errno of the failed step; its wait status
};

// Everything the new processes need, made before they exist: after the
// copy they may only make system calls.
struct Launch {
  const char *program;
  char *const *argv;
  char *const *envp;
  const Stream (&streams)[3];
  const char *cwd;
};

// The keeper is a copy of a process whose other threads it does not have,
// and the program's process runs in the keeper's memory until its exec:
// neither may take a lock, or enter a library routine that may take one
// (malloc, the sanitizers' wrappers of system calls: the race checker's
// clone and vfork run a fork handler that waits for threads, its _exit
// reports on them, its open and close record descriptors in tables of its
// own).  So the code of both calls the kernel
// only, through syscall(), which no sanitizer wraps, and is left out of the
// sanitizers' instrumentation: the program's process runs on a stack of its
// own, unknown to them, and the keeper's memory holds the race checker's
// view of threads it does not have.
#if defined(__clang__) && __has_attribute(disable_sanitizer_instrumentation)
#define CORVANE_KERNEL_ONLY __attribute__((disable_sanitizer_instrumentation, no_sanitize("address", "thread")))
#else
#define CORVANE_KERNEL_ONLY __attribute__((no_sanitize("address", "thread")))
#endif
// A lasting program's keeper shares our memory, and with it the thread
// pointer of the thread that made it, whose thread may end: no code of the
// keeper reads a stack guard through it.
#if __has_attribute(no_stack_protector)
#define CORVANE_NO_GUARD __attribute__((no_stack_protector))
#else
#define CORVANE_NO_GUARD
#endif

// The kernel's struct sigaction (rt_sigaction), unlike the C library's.
struct KernelAction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

// The program's start, shared by the keeper and the program's process,
// which writes error (the errno of the step that failed) before it ends;
// 0 once it has exec'd.
struct Start {
  const Launch *launch;
  bool host_ignores_sigchld;
  int error;
};

// The program's stack until its exec; it runs a few frames of system calls.
constexpr size_t start_stack_size = 64 * 1024;

// A copy of this process that shares no memory with it; exit_signal 0: no
// SIGCHLD, never reaped by the kernel itself.  The raw call runs no fork
// handlers, which could wait for locks of threads the copy does not have.
pid_t copy_process(int exit_signal) {
  return static_cast<pid_t>(syscall(SYS_clone, exit_signal, nullptr, nullptr, nullptr, nullptr));
}

CORVANE_KERNEL_ONLY CORVANE_NO_GUARD bool set_action(int sig, void (*handler)(int)) {
  KernelAction action{};
  action.handler = handler;
  return syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof action.mask) == 0;
}

CORVANE_KERNEL_ONLY CORVANE_NO_GUARD void write_all(int fd, const void *data, size_t size) {
  long n;
  do n = syscall(SYS_write, fd, data, size);
  while (n < 0 && errno == EINTR);
}

[[noreturn]] CORVANE_KERNEL_ONLY CORVANE_NO_GUARD void exit_now(int code) {
  for (;;) syscall(SYS_exit_group, code);
}

// Makes descriptor target what s says; false (errno set) when a step fails.
CORVANE_KERNEL_ONLY CORVANE_NO_GUARD bool set_stream(const Stream &s, int target) {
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

// The program's process: made by the keeper with CLONE_VM | CLONE_VFORK, it
// shares the keeper's memory (not its descriptors, signal actions or
// working folder) while the keeper stays suspended until the exec or the
// end.  It becomes the program; a step that fails leaves its errno in the
// Start and ends the process.
CORVANE_KERNEL_ONLY CORVANE_NO_GUARD int become_program(void *start_arg) {
  Start &start = *static_cast<Start *>(start_arg);
  const Launch &l = *start.launch;
  // A handler of ours must not run in the program's process; SIGPIPE starts
  // at its default whatever we do with it; what we ignore stays ignored.
  for (int sig = 1; sig < NSIG; ++sig) {
    KernelAction old{};
    if (syscall(SYS_rt_sigaction, sig, nullptr, &old, sizeof old.mask) != 0) continue;
    const bool handled = old.handler != SIG_DFL && old.handler != SIG_IGN;
    const bool ignore = sig == SIGCHLD && start.host_ignores_sigchld;
    if (sig == SIGPIPE || handled || ignore) set_action(sig, ignore ? SIG_IGN : SIG_DFL);
  }
  // Outputs first, as a capture pipe may sit on descriptor 0.
  bool ok = set_stream(l.streams[1], 1) && set_stream(l.streams[2], 2) && set_stream(l.streams[0], 0);
  if (ok && l.cwd) ok = syscall(SYS_chdir, l.cwd) == 0;
  if (ok) {
    const std::uint64_t none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    syscall(SYS_execve, l.program, l.argv, l.envp);
  }
  start.error = errno ? errno : ENOEXEC;
  return 127;
}

// Closes every descriptor but keep: the keeper outlives the program and
// must hold no copy of the host's files, sockets or pipes.
CORVANE_KERNEL_ONLY CORVANE_NO_GUARD void close_all_but(int keep) {
  if (keep > 0 && syscall(SYS_close_range, 0u, static_cast<unsigned>(keep - 1), 0u) != 0 && errno == ENOSYS) {
    rlimit limit{};
    const rlim_t top = syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? limit.rlim_cur
                           : 65536;
    for (rlim_t fd = 0; fd < top; ++fd)
      if (static_cast<int>(fd) != keep) syscall(SYS_close, static_cast<int>(fd));
    return;
  }
  syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
}

// The keeper: all signals stay blocked here, so nothing but SIGKILL ends it
// before it has told the program's end.
[[noreturn]] CORVANE_KERNEL_ONLY CORVANE_NO_GUARD void keep(const Launch &l, int unused, int report) {
  syscall(SYS_close, unused);
  KernelAction host_chld{};
  syscall(SYS_rt_sigaction, SIGCHLD, nullptr, &host_chld, sizeof host_chld.mask);
  // The program's end waits for us (no SA_NOCLDWAIT either).
  set_action(SIGCHLD, SIG_DFL);

  // The program's process shares the keeper's memory and has a stack of its
  // own, as glibc's posix_spawn does (which cannot start the program with
  // SIGCHLD ignored without the keeper ignoring it too): no second copy of
  // the whole process, whose page-table and copy-on-write work for every
  // page of a big process (most under the sanitizers) would be spent on a
  // child that only execs.  glibc's __clone, as clone is the name the race
  // checker wraps with its fork handlers.
  Start start{&l, host_chld.handler == SIG_IGN, 0};
  pid_t pid = -1;
  int clone_error = 0;
  const long stack = syscall(SYS_mmap, nullptr, start_stack_size, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == -1) {
    clone_error = errno;
  } else {
    pid = __clone(become_program, reinterpret_cast<char *>(stack) + start_stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD,
                  &start);
    clone_error = errno;
    syscall(SYS_munmap, stack, start_stack_size);
  }
  close_all_but(report);
  int status = 0;
  if (pid < 0 || start.error) {
    const Report failed{Report::Failed, pid < 0 ? clone_error : start.error};
    if (pid > 0) syscall(SYS_wait4, pid, &status, 0, nullptr);
    write_all(report, &failed, sizeof failed);
    exit_now(1);
  }
  const Report started{Report::Started, pid};
  write_all(report, &started, sizeof started);
  long w;
  do w = syscall(SYS_wait4, pid, &status, 0, nullptr);
  while (w < 0 && errno == EINTR);
  const Report ended{Report::Ended, status};
  write_all(report, &ended, sizeof ended);
  exit_now(0);
}

// The keeper of a lasting program, made with CLONE_VM on a stack of its own.
struct KeeperStart {
  const Launch *launch;
  int unused;
  int report;
};

CORVANE_KERNEL_ONLY CORVANE_NO_GUARD int keep_lasting(void *arg) {
  const KeeperStart &k = *static_cast<KeeperStart *>(arg);
  keep(*k.launch, k.unused, k.report);
}

constexpr size_t keeper_stack_size = 64 * 1024;

#undef CORVANE_KERNEL_ONLY
#undef CORVANE_NO_GUARD


// Reads one report; false at the end of the pipe.
bool read_report(int fd, Report &r) {
  size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = read(fd, reinterpret_cast<char *>(&r) + got, sizeof r - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Collects the keeper (ended, or ending now that it has reported).
void reap_keeper(pid_t keeper) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(keeper), &info, WEXITED | __WALL) < 0 && errno == EINTR) {
  }
}

void release(Child &child) {
  if (child.keeper > 0) reap_keeper(child.keeper);
  if (child.keeper_stack) munmap(child.keeper_stack, keeper_stack_size);
  child.keeper_stack = nullptr;
  if (child.reports >= 0) close(child.reports);
  if (child.pidfd >= 0) close(child.pidfd);
  child.keeper = child.pid = -1;
  child.reports = child.pidfd = -1;
}

// lasting: the keeper shares our memory (spawn_lasting).
Child spawn(const char *program, char *const argv[], const Stream (&streams)[3], const char *cwd, bool lasting) {
  Child child;
  if (lasting) {
    void *stack = mmap(nullptr, keeper_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
      child.error = errno;
      return child;
    }
    child.keeper_stack = stack;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    child.error = errno;
    release(child);
    return child;
  }
  const Launch launch{program, argv, environ, streams, cwd};
  KeeperStart keeper_start{&launch, report[0], report[1]};
  // No handler of ours may run in the copies: signals wait, for this thread
  // only, until the keeper exists (it keeps them blocked for itself).
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t keeper;
  if (lasting) {
    keeper = __clone(keep_lasting, static_cast<char *>(child.keeper_stack) + keeper_stack_size, CLONE_VM, &keeper_start);
  } else {
    keeper = copy_process(0);
    if (keeper == 0) keep(launch, report[0], report[1]);
  }
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(report[1]);
  if (keeper < 0) {
    close(report[0]);
    child.error = clone_error;
    release(child);
    return child;
  }
  child.keeper = keeper;
  child.reports = report[0];
  Report r;
  if (!read_report(child.reports, r) || r.kind != Report::Started) {
    child.error = r.kind == Report::Failed && r.value ? r.value : ECHILD;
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

}  // namespace

Child spawn_child(const char *program, char *const argv[], const Stream (&streams)[3], const char *cwd) {
  return spawn(program, argv, streams, cwd, false);
}

Child spawn_lasting(const char *program, char *const argv[], const Stream (&streams)[3]) {
  return spawn(program, argv, streams, nullptr, true);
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
  Report r;
  const bool told = read_report(child.reports, r) && r.kind == Report::Ended;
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
