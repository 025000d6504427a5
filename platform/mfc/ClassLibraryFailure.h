// The class library's exceptions at an exported routine's edge: the shared
// guard's translator for code that throws them (they are thrown as pointers
// and freed by the catcher).
#pragma once

#include "RoutineGuard.h"

// Called inside a catch block: when the exception in flight is a class-library
// exception, describes it (the memory exception as "<routine>: not enough
// memory", any other by its own message), frees it and returns true.
bool ClassLibraryFailure(const char *routine, boundary::Failure &failure) noexcept;
