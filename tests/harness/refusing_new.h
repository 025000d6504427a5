// An allocation-refusing seam for test hosts: the program that links it gets
// a global operator new (every form) that can refuse one chosen request, the
// way a process short of memory would.  Modules the host opens use the same
// operator new when the host exports its symbols (ENABLE_EXPORTS).
#pragma once

#include <cstddef>

namespace refusing_new {

// From now on, counts the requests of at least min_bytes and refuses the
// nth of them (1 = the first); n = 0 refuses none and only counts.
void arm(long nth, std::size_t min_bytes = 1);

// Stops counting and refusing; returns how many requests were counted.
long disarm();

// Whether the armed refusal has happened.
bool refused();

}  // namespace refusing_new
