// main() for test variants of command-line programs: arms the
// allocation-refusing seam from the environment, then runs the program's own
// main (compiled as refused_program_main), so that requests made while the
// libraries start are never counted:
//   CORVANE_REFUSE_NEW="<nth> <min_bytes>"  refuses the nth request of at
//   least min_bytes bytes.
#include <cstdio>
#include <cstdlib>

#include "refusing_new.h"

int refused_program_main(int argc, char **argv);

int main(int argc, char **argv) {
  long nth = 0;
  unsigned long min_bytes = 1;
  if (const char *spec = std::getenv("CORVANE_REFUSE_NEW"); spec && std::sscanf(spec, "%ld %lu", &nth, &min_bytes) >= 1)
    refusing_new::arm(nth, min_bytes);
  return refused_program_main(argc, argv);
}
