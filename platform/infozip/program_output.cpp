/*
 * Looks a program up in PATH, runs it with a ten-minute limit and folds the outcome into one
 * record, whose code means something only when started is true and status_lost is false.
 */
#include "program_output.h"

#include "process.h"

namespace infozip {

ProgramResult run_program(const std::string &name, const std::vector<std::string> &args, const std::string &cwd,
                          bool with_errors) {
  ProgramResult r;
  const std::string path = proc::find_in_path(name);
  if (path.empty()) return r;
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Options o;
  o.cwd = cwd;
  o.capture = &r.output;
  o.capture_errors = with_errors;
  o.timeout_ms = 10 * 60 * 1000;
  const auto result = proc::run(path, argv, o);
  // A timed-out run also counts as not started.
  r.started = result.started && !result.timed_out;
  r.status_lost = result.status_lost;
  r.code = result.exit_code;
  return r;
}

// "-a.zip" becomes "./-a.zip", the same file.
std::string not_an_option(const std::string &name) { return !name.empty() && name[0] == '-' ? "./" + name : name; }

}  // namespace infozip
