/*
 * Forwards widget-stub calls to IDL routines looked up by name in the running process, so nothing
 * here links against IDL. The five pointers are resolved once into a shared constant table, and
 * each call checks that table before using it.
 */
#include "widget_stub.h"

#include <dlfcn.h>

namespace idl {
namespace {

using LookupFn = char *(*)(unsigned long);
using GetIdsFn = void (*)(char *, unsigned long *, unsigned long *);
using SetIdsFn = void (*)(char *, unsigned long, unsigned long);
using IssueFn = void (*)(char *, long);
using LockFn = void (*)(int);

struct Stubs {
  LookupFn lookup = reinterpret_cast<LookupFn>(dlsym(RTLD_DEFAULT, "IDL_WidgetStubLookup"));
  GetIdsFn get_ids = reinterpret_cast<GetIdsFn>(dlsym(RTLD_DEFAULT, "IDL_WidgetGetStubIds"));
  SetIdsFn set_ids = reinterpret_cast<SetIdsFn>(dlsym(RTLD_DEFAULT, "IDL_WidgetSetStubIds"));
  IssueFn issue = reinterpret_cast<IssueFn>(dlsym(RTLD_DEFAULT, "IDL_WidgetIssueStubEvent"));
  LockFn lock = reinterpret_cast<LockFn>(dlsym(RTLD_DEFAULT, "IDL_WidgetStubLock"));
  // All or nothing: if one of the five names is missing, the wrappers treat the other four as
  // absent too.
  bool complete() const { return lookup && get_ids && set_ids && issue && lock; }
};

const Stubs &stubs() {
  static const Stubs s;
  return s;
}

// Initialising this reference runs the lookup at load time; the static inside stubs() still serves
// a caller that comes earlier.
[[maybe_unused]] const Stubs &loaded_at_start = stubs();

}  // namespace

bool has_widget_stubs() { return stubs().complete(); }

char *stub_lookup(unsigned long widget_id) { return has_widget_stubs() ? stubs().lookup(widget_id) : nullptr; }

bool stub_get_ids(char *record, unsigned long *first, unsigned long *second) {
  // On false the two outputs are left as the caller set them.
  if (!record || !has_widget_stubs()) return false;
  stubs().get_ids(record, first, second);
  return true;
}

bool stub_set_ids(char *record, unsigned long first, unsigned long second) {
  if (!record || !has_widget_stubs()) return false;
  stubs().set_ids(record, first, second);
  return true;
}

bool stub_issue_event(char *record, long value) {
  if (!record || !has_widget_stubs()) return false;
  stubs().issue(record, value);
  return true;
}

// held_ records whether a lock was really taken, so the destructor releases exactly what was
// acquired here and does nothing without the runtime.
StubLock::StubLock() : held_(has_widget_stubs()) {
  if (held_) stubs().lock(1);
}

StubLock::~StubLock() {
  if (held_) stubs().lock(0);
}

}  // namespace idl
