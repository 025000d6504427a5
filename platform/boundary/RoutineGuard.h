// The guard every exported routine runs its body in.  The modules and the
// study library live inside the analysis application: an exception that
// reached the host would end it and lose the user's open work, so nothing
// thrown leaves an exported routine.  Running out of memory becomes
// "<routine>: not enough memory" on the routine's message channel and its
// failure result; any other exception gives its own text.
#pragma once

#include <cstddef>

namespace boundary {

inline constexpr std::size_t kLineSize = 512;

// What the exception in flight was, as one line for a message channel.
struct Failure {
  bool memory = false;
  char line[kLineSize] = {};
};

// Recognises a library's own exceptions that this layer cannot name (the
// class library's are thrown as pointers).  Called inside a catch block: it
// rethrows the exception in flight and fills the failure when it is one of
// its own, else returns false.
using Translator = bool (*)(const char *routine, Failure &failure) noexcept;

// Describes the exception in flight; call only inside a catch block.
Failure describe_current(const char *routine, Translator translator = nullptr) noexcept;

// Where a routine's messages go: any callable taking the line (the IDL
// message routine, standard error, a print callback, ...); NoReport for a
// routine that has no message channel.
struct NoReport {
  void operator()(const char *) const noexcept {}
};

// The routine's failure results: one for running out of memory, one for any
// other exception (the same for most routines).
template <class R>
struct Results {
  R memory;
  R other;
  constexpr Results(R both) : memory(both), other(both) {}  // NOLINT: one value for both
  constexpr Results(R on_memory, R on_other) : memory(on_memory), other(on_other) {}
};

struct NoCleanup {
  void operator()() const noexcept {}
};

// Runs body; when it throws, runs cleanup (what the routine must undo, such
// as closing a half-written file), reports the failure and returns the
// routine's failure result.
template <class R, class Report, class Body, class Cleanup = NoCleanup>
R guarded(const char *routine, Results<R> results, Report &&report, Body &&body, Cleanup &&cleanup = {},
          Translator translator = nullptr) noexcept {
  try {
    return body();
  } catch (...) {
    const Failure failure = describe_current(routine, translator);
    try {
      cleanup();
    } catch (...) {
    }
    try {
      report(failure.line);
    } catch (...) {
    }
    return failure.memory ? results.memory : results.other;
  }
}

// A reporter for routines whose messages go to standard error: the line and a
// newline.
void standard_error(const char *line);

}  // namespace boundary
