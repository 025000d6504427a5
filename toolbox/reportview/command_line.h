// The viewer's command line: "--" and the study number, then optionally the
// title and the caller's window handle in decimal.
#pragma once

#include <string>

namespace reportview {

constexpr size_t kTitleLimit = 22;

struct CommandLine {
  std::string study;           // after the last "--" that has an argument after it
  std::string title;           // word 3 of exactly five words, cut to kTitleLimit
  unsigned long caller = 0;    // word 4 of exactly five words; 0 when not a plain decimal number

  bool caller_mode() const { return caller != 0; }
};

CommandLine ParseCommandLine(int argc, const char *const argv[]);

}  // namespace reportview
