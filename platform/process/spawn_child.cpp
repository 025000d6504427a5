#include "spawn_child.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "Deadline.h"

extern char **environ;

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
// fork they may only make async-signal-safe calls.
struct Launch {
  const char *program;
  char *const *argv;
  char *const *envp;
  const Stream (&streams)[3];
  const char *cwd;
};

// A copy of this process that shares no memory with it; exit_signal 0: no
// SIGCHLD, never reaped by the kernel itself.  The raw call runs no fork
// handlers, which could wait for locks of threads the copy does not have.
pid_t copy_process(int exit_signal) {
  return static_cast<pid_t>(syscall(SYS_clone, exit_signal, nullptr, nullptr, nullptr, nullptr));
}

void write_all(int fd, const void *data, size_t size) {
  ssize_t n;
  do n = write(fd, data, size);
  while (n < 0 && errno == EINTR);
}

// Becomes the program; a step that fails writes its errno into report
// (closed by a successful exec) and ends the process.
[[noreturn]] void become_program(const Launch &l, bool host_ignores_sigchld, int report) {
  // A handler of ours must not run in the program's process; SIGPIPE starts
  // at its default whatever we do with it; what we ignore stays ignored.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) continue;
    const bool handled = old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN;
    if (sig == SIGPIPE || handled || (sig == SIGCHLD && host_ignores_sigchld)) {
      struct sigaction set {};
      set.sa_handler = sig == SIGCHLD && host_ignores_sigchld ? SIG_IGN : SIG_DFL;
      sigemptyset(&set.sa_mask);
      sigaction(sig, &set, nullptr);
    }
  }
  bool ok = true;
  // Outputs first, as a capture pipe may sit on descriptor 0.
  for (const int target : {1, 2, 0}) {
    const Stream &s = l.streams[target];
    if (!ok) break;
    if (s.fd == target) {
      ok = fcntl(target, F_SETFD, 0) == 0;  // kept across exec
    } else if (s.fd >= 0) {
      ok = dup2(s.fd, target) == target;
    } else if (s.dev_null) {
      const int fd = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      ok = fd >= 0 && (fd == target || dup2(fd, target) == target);
      if (fd >= 0 && fd != target) close(fd);
    }
  }
  if (ok && l.cwd) ok = chdir(l.cwd) == 0;
  if (ok) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(l.program, l.argv, l.envp);
  }
  const int error = errno;
  write_all(report, &error, sizeof error);
  _exit(127);
}

// Closes every descriptor but keep: the keeper outlives the program and
// must hold no copy of the host's files, sockets or pipes.
void close_all_but(int keep) {
  if (keep > 0 && syscall(SYS_close_range, 0u, static_cast<unsigned>(keep - 1), 0u) != 0 && errno == ENOSYS) {
    rlimit limit{};
    const rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = 0; fd < top; ++fd)
      if (static_cast<int>(fd) != keep) close(static_cast<int>(fd));
    return;
  }
  syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
}

// The keeper: all signals stay blocked here, so nothing but SIGKILL ends it
// before it has told the program's end.
[[noreturn]] void keep(const Launch &l, int report) {
  struct sigaction host_chld {};
  sigaction(SIGCHLD, nullptr, &host_chld);
  const bool host_ignores_sigchld = host_chld.sa_handler == SIG_IGN;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGCHLD, &dfl, nullptr);  // the program's end waits for us

  Report r;
  int start[2];
  if (pipe2(start, O_CLOEXEC) != 0) {
    r = {Report::Failed, errno};
    write_all(report, &r, sizeof r);
    _exit(1);
  }
  // vfork, not a second copy of the whole process: a copy costs page-table
  // and copy-on-write work for every page of a big process (most under the
  // sanitizers), for a child that only execs.  It is safe here: the keeper
  // has one thread, keeps every signal blocked, and stays suspended until
  // the child has exec'd or ended, so nothing else touches the memory they
  // share; the child makes only system calls (no fork handlers run, no
  // locks are taken) and changes none of the keeper's variables but errno,
  // read only when vfork fails.  glibc's posix_spawn starts programs the
  // same way; the sanitizers' vfork clears what the child's frames marked
  // on the shared stack.
  const pid_t pid = vfork();
  if (pid == 0) become_program(l, host_ignores_sigchld, start[1]);
  const int clone_error = errno;
  close(start[1]);
  int error = 0;
  ssize_t n = 0;
  if (pid > 0) {
    do n = read(start[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
  }
  close_all_but(report);
  int status = 0;
  if (pid < 0 || n > 0) {
    r = {Report::Failed, pid < 0 ? clone_error : (error ? error : ENOEXEC)};
    if (pid > 0) waitpid(pid, &status, 0);
    write_all(report, &r, sizeof r);
    _exit(1);
  }
  r = {Report::Started, pid};
  write_all(report, &r, sizeof r);
  pid_t w;
  do w = waitpid(pid, &status, 0);
  while (w < 0 && errno == EINTR);
  r = {Report::Ended, status};
  write_all(report, &r, sizeof r);
  _exit(0);
}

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
  reap_keeper(child.keeper);
  if (child.reports >= 0) close(child.reports);
  if (child.pidfd >= 0) close(child.pidfd);
  child.keeper = child.pid = -1;
  child.reports = child.pidfd = -1;
}

}  // namespace

Child spawn_child(const char *program, char *const argv[], const Stream (&streams)[3], const char *cwd) {
  Child child;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    child.error = errno;
    return child;
  }
  const Launch launch{program, argv, environ, streams, cwd};
  // No handler of ours may run in the copies: signals wait, for this thread
  // only, until the keeper exists (it keeps them blocked for itself).
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t keeper = copy_process(0);
  if (keeper == 0) {
    close(report[0]);
    keep(launch, report[1]);
  }
  const int clone_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(report[1]);
  if (keeper < 0) {
    close(report[0]);
    child.error = clone_error;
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

void signal_child(const Child &child, int sig) {
  if (child.pidfd >= 0)
    syscall(SYS_pidfd_send_signal, child.pidfd, sig, nullptr, 0);
  else
    kill(child.pid, sig);
}

}  // namespace proc::detail
