/*
 * Turns the exception in flight into one Failure line, asking the translator first and then
 * rethrowing it to sort by standard type; guarded() picks its result from the memory flag.
 */
#include "RoutineGuard.h"

#include <cstdio>
#include <exception>
#include <new>

namespace boundary {

namespace {

void write(Failure &failure, const char *routine, const char *text) {
  std::snprintf(failure.line, sizeof failure.line, "%s: %s", routine ? routine : "", text);
}

}  // namespace

Failure describe_current(const char *routine, Translator translator) noexcept {
  Failure failure;
  if (translator && translator(routine, failure)) return failure;
  // bad_alloc must be caught before its base std::exception, or memory would stay false.
  try {
    throw;
  } catch (const std::bad_alloc &) {
    failure.memory = true;
    write(failure, routine, "not enough memory");
  } catch (const std::exception &e) {
    write(failure, routine, e.what());
  } catch (...) {
    write(failure, routine, "unknown exception");
  }
  return failure;
}

}  // namespace boundary

namespace boundary {

void standard_error(const char *line) { std::fprintf(stderr, "%s\n", line); }

}  // namespace boundary
