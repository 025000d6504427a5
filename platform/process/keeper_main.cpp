// corvane_keeper: starts one program as its own child, waits for it and
// tells its start and its end through a pipe (spawn_child.h says why).
//
//   corvane_keeper <report-fd> <host-ignores-sigchld: 0|1> <program> [argv...]
//
// The process that runs us has set our standard streams, folder and
// environment to the program's, and runs us with every signal blocked,
// which stays so: nothing but SIGKILL ends us before we have told the end.
// We hold none of its descriptors once the program runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "keeper_report.h"

extern char **environ;

namespace {

using proc::detail::KeeperReport;

void tell(int report, KeeperReport::Kind kind, int value) {
  const KeeperReport r{kind, value};
  ssize_t n;
  do n = write(report, &r, sizeof r);
  while (n < 0 && errno == EINTR);
}

void set_action(int sig, void (*handler)(int)) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = handler;
  sigaction(sig, &action, nullptr);
}

// Closes every descriptor but keep.
void close_all_but(int keep) {
  if (syscall(SYS_close_range, 0u, static_cast<unsigned>(keep - 1), 0u) == 0 &&
      syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0)
    return;
  rlimit limit{};
  const rlim_t top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
  for (rlim_t fd = 0; fd < top; ++fd)
    if (static_cast<int>(fd) != keep) close(static_cast<int>(fd));
}

// The errno of the program's failed exec, written by its process, which
// shares our memory until then (vfork: not even this small process is
// copied, which made a start a fifth dearer).
volatile int exec_error = 0;

// The program's process: SIGPIPE at its default, SIGCHLD ignored again when
// the host ignores it, no blocked signal (what else the host ignores stays
// ignored; its handlers were reset by our own exec).
[[noreturn]] void become_program(char *const argv[], bool ignore_sigchld) {
  set_action(SIGPIPE, SIG_DFL);
  if (ignore_sigchld) set_action(SIGCHLD, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv + 1, environ);
  exec_error = errno ? errno : ENOEXEC;
  _exit(127);
}

void wait_for(pid_t pid, int &status) {
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// _exit throughout: no exit handlers run in so small a program.
int main(int argc, char **argv) {
  int report = -1;
  if (argc < 4 || std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), report).ec != std::errc() || report < 3)
    _exit(2);
  const bool ignore_sigchld = std::strcmp(argv[2], "1") == 0;
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  if (fcntl(report, F_SETFD, FD_CLOEXEC) != 0) _exit(2);
  // The program's end waits for us (no SA_NOCLDWAIT either).
  set_action(SIGCHLD, SIG_DFL);

  const pid_t pid = vfork();
  if (pid == 0) become_program(argv + 3, ignore_sigchld);
  const int error = pid < 0 ? errno : exec_error;
  close_all_but(report);
  int status = 0;
  if (error) {
    if (pid > 0) wait_for(pid, status);
    tell(report, KeeperReport::Failed, error);
    _exit(1);
  }
  tell(report, KeeperReport::Started, pid);
  wait_for(pid, status);
  tell(report, KeeperReport::Ended, status);
  _exit(0);
}
