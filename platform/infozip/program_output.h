#pragma once

#include <string>
#include <vector>

namespace infozip {

struct ProgramResult {
  bool started = false;
  bool status_lost = false;  // it ran, but its exit status could not be collected
  int code = -1;
  std::string output;
};

// Runs a program found in PATH with an argument vector in folder cwd (empty:
// ours), capturing its output (standard error too unless with_errors is
// false), with a generous time limit.
ProgramResult run_program(const std::string &name, const std::vector<std::string> &args, const std::string &cwd,
                          bool with_errors = true);

// An argument that the program must not take for an option.
std::string not_an_option(const std::string &name);

}  // namespace infozip
