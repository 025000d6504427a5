// An exported CALL_EXTERNAL routine run inside the shared guard: nothing
// thrown reaches the IDL application.  Written in place of CALL_EXTERNAL as
//
//   GUARDED_CALL_EXTERNAL(thickening, -1, idl::message)(int32_t argc, void *argv[]) { ... }
//
// the body becomes a hidden function; the exported name runs it in the guard,
// which reports through the given reporter and returns the failure result.
#pragma once

#include "RoutineGuard.h"
#include "call_external.h"
#include "idl_runtime.h"

#define GUARDED_CALL_EXTERNAL(name, failure, report)                                                     \
  static int32_t name##_guarded_body(int32_t argc, void *argv[]);                                       \
  CALL_EXTERNAL name(int32_t argc, void *argv[]) {                                                       \
    return boundary::guarded<int32_t>(#name, (failure), (report), [&] { return name##_guarded_body(argc, argv); }); \
  }                                                                                                      \
  static int32_t name##_guarded_body
