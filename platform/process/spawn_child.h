// Starts a child program whose end only this library collects.
//
// The kernel reaps a child by itself when its parent ignores SIGCHLD or sets
// SA_NOCLDWAIT, and a host's waitpid(-1) may collect it first; a child made
// with an exit signal of 0 escapes both, but exec gives every program the
// exit signal SIGCHLD again.  So our direct child is a keeper that never
// execs: made with exit signal 0, it starts the program as its own child
// (with SIGCHLD at its default), waits for it and writes its start and its
// end into a pipe, which is where we wait.  The keeper's own end is ours
// alone to collect.
#pragma once

#include <sys/types.h>

namespace proc::detail {

// What one of the child's standard streams (0, 1, 2) becomes.
struct Stream {
  int fd = -1;            // >= 0: a copy of this descriptor
  bool dev_null = false;  // else /dev/null when set, else ours
};

struct Child {
  pid_t keeper = -1;  // our direct child; -1: not started
  int reports = -1;   // the keeper's report pipe (read end)
  pid_t pid = -1;     // the program
  int pidfd = -1;     // the program's pidfd, for signals, where the kernel gives one
  int error = 0;      // not started: the errno of the failed step (exec, chdir, open, dup, clone, mmap)
  void *keeper_stack = nullptr;  // a lasting program's keeper runs on it until it is collected
};

// program is run as it is (no PATH search) with argv and our environment, in
// folder cwd (null: ours), with no blocked signals, every signal we handle,
// and SIGPIPE, at its default.  The start is complete on return: a failing
// exec gives error and leaves no child behind.
Child spawn_child(const char *program, char *const argv[], const Stream (&streams)[3], const char *cwd);

// Waits up to timeout_ms (negative: without limit) for the program to end,
// by the monotonic clock and whatever signals come; true when it has ended.
bool wait_child_end(const Child &child, int timeout_ms);

// Collects the end.  1: ended (exit_code or term_signal filled) and the
// child released; 0: still running (only when block is false); -1: ended,
// but its status is gone (the keeper was killed) and the child released.
int collect_child(Child &child, bool block, int &exit_code, int &term_signal);

// Sends the program a signal.
void signal_child(const Child &child, int sig);

// A program the library keeps for a long time (a server it talks to over
// descriptors given as its streams), started as spawn_child starts one but
// with a keeper that shares this process's memory instead of copying it:
// a copy kept alive would make the host copy every page it writes
// afterwards, once, and hold both (seconds and gigabytes for a host that
// holds gigabytes).  The keeper runs on a stack of its own and makes system
// calls only, as the keeper of a copy does; it keeps the host's memory
// mapped until it ends, which it does when the program ends.  Collected and
// signalled like any child.
Child spawn_lasting(const char *program, char *const argv[], const Stream (&streams)[3]);

// In a copy of this process made by fork(): lets go of a child the parent
// made, neither signalling nor collecting it (it is the parent's).
void forget_child(Child &child);

}  // namespace proc::detail
