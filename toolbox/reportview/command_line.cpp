/*
 * Picks the study number, and with exactly five words also the title and caller handle, out of the
 * command line.
 */
#include "command_line.h"

#include <charconv>
#include <cstring>

#include "text_scanner.h"

namespace reportview {

CommandLine ParseCommandLine(int argc, const char *const argv[]) {
  CommandLine cl;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--") == 0) cl.study = argv[i + 1];
  if (argc == 5) {
    cl.title = bounded(argv[3], kTitleLimit);
    const char *text = argv[4];
    const char *end = text + std::strlen(text);
    unsigned long handle = 0;
    const auto [ptr, ec] = std::from_chars(text, end, handle);
    // Trailing characters, as in 12x, give 0, and so does an overflow.
    cl.caller = ec == std::errc() && ptr == end ? handle : 0;
  }
  return cl;
}

}  // namespace reportview
