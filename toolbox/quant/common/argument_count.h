// The two-line message with which a routine reports a wrong argument count.
#pragma once

namespace quant {

// Sends "<routine>  incorrect number of arguments:" and
// "  expected <expected>, got <got>\n" through the IDL message routine.
void report_argument_count(const char *routine, int expected, int got);

}  // namespace quant
