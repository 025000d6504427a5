// Starts a child program whose end only this library collects.
//
// The kernel reaps a child by itself when its parent ignores SIGCHLD or sets
// SA_NOCLDWAIT, and a host's waitpid(-1) may collect it first.  So the
// program is not our child: our direct child execs at once into the keeper,
// a small program of ours (corvane_keeper, keeper_main.cpp), which starts the
// program as its own child (with SIGCHLD at its default), waits for it and
// writes its start and its end into a pipe, which is where we wait.  No copy
// of this process ever runs code but the few system calls before that exec.
// The host may collect the keeper itself, or the kernel for it: its reports
// are in the pipe by then, and we collect it through a pidfd, so no other
// process that took its pid is ever waited for.
#pragma once

#include <sys/types.h>

namespace proc::detail {

// What one of the child's standard streams (0, 1, 2) becomes.
struct Stream {
  int fd = -1;            // >= 0: a copy of this descriptor
  bool dev_null = false;  // else /dev/null when set, else ours
};

struct Child {
  pid_t keeper = -1;  // our direct child, the keeper program; -1: not started
  int keeper_pidfd = -1;  // its pidfd, where the kernel gives one
  int reports = -1;   // the keeper's report pipe (read end)
  pid_t pid = -1;     // the program
  int pidfd = -1;     // the program's pidfd, for signals, where the kernel gives one
  int error = 0;      // not started: the errno of the failed step (exec of the keeper or the
                      // program, chdir, open, dup, clone, fork)
};

// The keeper program: beside the module holding this code (the shared
// library that ships with it), else the one built with it.
const char *keeper_program();

// program is run as it is (no PATH search) with argv and our environment, in
// folder cwd (null: ours), with no blocked signals, every signal we handle,
// and SIGPIPE, at its default.  The start is complete on return: a failing
// exec gives error and leaves no child behind.  keeper: null for
// keeper_program() (another only to test a keeper that cannot run).
Child spawn_child(const char *program, char *const argv[], const Stream (&streams)[3], const char *cwd,
                  const char *keeper = nullptr);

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
// descriptors given as its streams).  Started as spawn_child starts one: the
// keeper is a program of its own that shares nothing with this process, so
// neither a memory-sharing keeper nor a stack of its own is needed, and no
// copy of the host lives on beside it (which would make the host copy every
// page it writes afterwards).  Collected and signalled like any child.
Child spawn_lasting(const char *program, char *const argv[], const Stream (&streams)[3]);

// In a copy of this process made by fork(): lets go of a child the parent
// made, neither signalling nor collecting it (it is the parent's).
void forget_child(Child &child);

}  // namespace proc::detail
