// Test support: runs a program with an argument vector (never a shell) and
// keeps what it printed, for tests that check a tool's output or exit code.
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace proc_testing {

struct Ran {
    int exit_code = -1;      // -1 when it did not start or did not exit normally
    int term_signal = 0;     // the signal that ended it
    bool timed_out = false;  // killed at the time limit
    std::string output;      // standard output, and standard error unless left out
};

enum class Errors { Captured, Dropped };

// argv[0] names the program: a path, or a name looked up in PATH.  The time
// limit is generous; a tool still running then has hung.
inline Ran RunCapture(const std::vector<std::string> &argv, Errors errors = Errors::Captured,
                      int timeout_ms = 300000)
{
    Ran ran;
    if (argv.empty())
        return ran;
    const std::string program = proc::find_in_path(argv[0]);
    if (program.empty())
        return ran;
    proc::Options options;
    options.capture = &ran.output;
    options.capture_errors = errors == Errors::Captured;
    options.timeout_ms = timeout_ms;
    const proc::Result result = proc::run(program, argv, options);
    ran.exit_code = result.exit_code;
    ran.term_signal = result.term_signal;
    ran.timed_out = result.timed_out;
    return ran;
}

// The exit code alone; what it printed is dropped.
inline int RunStatus(const std::vector<std::string> &argv) { return RunCapture(argv).exit_code; }

// Whether a program of that name is in PATH (a test's "command -v").
inline bool Installed(const std::string &name) { return !proc::find_in_path(name).empty(); }

}  // namespace proc_testing
