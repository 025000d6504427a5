// Recording stand-in for the IDL runtime library.  A test program linked with
// it provides IDL_Message and the widget-stub routines, and reads back what
// the modules sent.
#pragma once

#include <optional>
#include <string>
#include <vector>

extern "C" {
void IDL_Message(int code, int action, ...);
char *IDL_WidgetStubLookup(unsigned long id);
void IDL_WidgetGetStubIds(char *rec, unsigned long *t_id, unsigned long *b_id);
void IDL_WidgetSetStubIds(char *rec, unsigned long t_id, unsigned long b_id);
void IDL_WidgetIssueStubEvent(char *rec, long value);
void IDL_WidgetStubLock(int set);
}

namespace idl_recorder {

struct Message {
  int code;
  int action;
  std::string text;
};

const std::vector<Message> &messages();
void clear();
// All message texts joined, each followed by a line end.
std::string text();

// --- Widget stubs ---
struct StubIds {
  unsigned long first, second;
};
struct StubEvent {
  unsigned long widget;
  long value;
  bool locked;  // the calling thread held the stub lock
};

// Makes (or resets) the stub record of a widget id.
void add_stub(unsigned long widget, unsigned long first = 0, unsigned long second = 0);
std::optional<StubIds> stub_ids(unsigned long widget);
std::vector<StubEvent> stub_events();
// Waits up to timeout_ms until at least count events were issued.
bool wait_for_stub_events(size_t count, int timeout_ms);
// Record uses (lookup, get, set, issue) made without holding the lock.
int unlocked_stub_uses();
int lock_depth();     // current depth of the stub lock (0 when balanced)
int locks_taken();    // how often it was taken
void clear_stubs();

}  // namespace idl_recorder
