// IDL's widget-stub routines: stub records by widget id, their two window
// ids, stub events and the stub lock.  Found by IDL's exported names when the
// module loads; without them every call fails cleanly (false / nullptr).
#pragma once

namespace idl {

// True when the process provides all five widget-stub routines.
bool has_widget_stubs();

// The stub record of a widget id, or nullptr (also without the runtime).
char *stub_lookup(unsigned long widget_id);
bool stub_get_ids(char *record, unsigned long *first, unsigned long *second);
bool stub_set_ids(char *record, unsigned long first, unsigned long second);
bool stub_issue_event(char *record, long value);

// Holds IDL's stub lock for its lifetime.
class StubLock {
 public:
  StubLock();
  ~StubLock();
  StubLock(const StubLock &) = delete;
  StubLock &operator=(const StubLock &) = delete;

 private:
  bool held_;
};

}  // namespace idl
