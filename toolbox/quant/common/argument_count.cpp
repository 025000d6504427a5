/*
 * Formats a wrong-argument-count report and sends it as two separate IDL messages, the routine's
 * name first, then the counts.
 */
#include "argument_count.h"

#include <cstdio>
#include <string>

#include "idl_runtime.h"

namespace quant {

void report_argument_count(const char *routine, int expected, int got) {
  idl::message((std::string(routine) + "  incorrect number of arguments:").c_str());
  char line[64];
  std::snprintf(line, sizeof line, "  expected %d, got %d\n", expected, got);
  idl::message(line);
}

}  // namespace quant
