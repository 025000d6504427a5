// Runs a program with an argument vector (never a shell) and waits for it.
// Every part of the system starts its child programs here.  The child's exit
// status reaches us whatever the host does with SIGCHLD (ignores it, sets
// SA_NOCLDWAIT, or reaps every child with waitpid(-1) in a handler), and
// every wait goes on after signals with the time left.
// A child no longer waited for (detached, or left running at its limit) is
// collected by a thread of its own when it ends; at the process's thread
// limit, by a later run instead (never a wait that blocks).
#pragma once

#include <string>
#include <vector>

namespace proc {

struct Options {
  std::string cwd;              // working folder of the child; empty: ours
  int timeout_ms = -1;          // negative: wait as long as it runs
  bool kill_on_timeout = true;  // false: a child still running at the limit is left running
  bool detach = false;          // start and return at once; the child is reaped when it ends
  bool inherit_output = false;  // else output goes to /dev/null or capture
  std::string *capture = nullptr;  // receives standard output (and error)
  bool capture_errors = true;      // false: standard error goes to /dev/null
  int input = -1;  // >= 0: standard input is a copy of this descriptor (the program may read
                   // an open file as /dev/stdin without learning its name)
};

struct Result {
  bool started = false;
  bool timed_out = false;  // still running at timeout_ms (then killed, unless kill_on_timeout is false)
  int exit_code = -1;      // -1 unless it exited normally
  int term_signal = 0;     // the signal that ended it, 0 when none did
  bool status_lost = false;  // started and ended, but its status was collected elsewhere in
                             // the process (a host waiting with __WALL): no codes
};

// program is a path (no PATH search); args[0] is the child's argument 0.
// The child inherits our environment, starts with no blocked signals and
// SIGPIPE at its default, and reads options.input, else /dev/null unless
// inherit_output is set.
Result run(const std::string &program, const std::vector<std::string> &args, const Options &options = {});

// The full path of a program found in PATH, or empty.
std::string find_in_path(const std::string &name);

// The absolute path of the program `name` beside the file of the module
// (program or shared library) that holds `code`, where the library's own
// programs are installed; empty when it is not there or may not be run.
std::string program_beside_module(const void *code, const char *name);

}  // namespace proc
