/*
 * Plays IDL's message and widget-stub routines inside a test process and keeps what they were
 * given for the test to read back. The extern "C" functions write the state that the idl_recorder
 * functions read, and both sides take guard around it. A second, recursive mutex plays IDL's own
 * stub lock. Each stub routine compares its thread with that lock's owner, so a use without the
 * lock is counted rather than refused.
 */
#include "idl_recorder.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace idl_recorder {
namespace {
std::mutex guard;
std::vector<Message> recorded;

// The stub record: what IDL hands out as char *.
struct StubRecord {
  unsigned long widget;
  StubIds ids;
};

std::condition_variable events_changed;
std::map<unsigned long, std::unique_ptr<StubRecord>> stubs;
std::vector<StubEvent> events;
int unlocked_uses = 0;
int taken = 0;

// IDL's stub lock: recursive, owned by one thread at a time.
std::recursive_mutex stub_lock;
// Kept beside the mutex because a std::recursive_mutex cannot be asked who holds it. Both owner
// and depth are read and written under guard.
std::thread::id owner;
int depth = 0;

// Called with guard held.
bool held_by_caller() { return depth > 0 && owner == std::this_thread::get_id(); }
void note_use() {
  if (!held_by_caller()) ++unlocked_uses;
}
}  // namespace

const std::vector<Message> &messages() { return recorded; }

void clear() {
  std::lock_guard lock(guard);
  recorded.clear();
}

std::string text() {
  std::lock_guard lock(guard);
  std::string all;
  for (const auto &m : recorded) all += m.text + "\n";
  return all;
}

void add_stub(unsigned long widget, unsigned long first, unsigned long second) {
  std::lock_guard lock(guard);
  // Replacing a record frees the old one, so a char * from an earlier lookup of this id dangles
  // afterwards.
  stubs[widget] = std::make_unique<StubRecord>(StubRecord{widget, {first, second}});
}

std::optional<StubIds> stub_ids(unsigned long widget) {
  std::lock_guard lock(guard);
  auto it = stubs.find(widget);
  if (it == stubs.end()) return std::nullopt;
  return it->second->ids;
}

std::vector<StubEvent> stub_events() {
  std::lock_guard lock(guard);
  return events;
}

bool wait_for_stub_events(size_t count, int timeout_ms) {
  std::unique_lock lock(guard);
  // Events already recorded count too, so a call made after the last one returns at once; false
  // means the time ran out first.
  return events_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return events.size() >= count; });
}

int unlocked_stub_uses() {
  std::lock_guard lock(guard);
  return unlocked_uses;
}

int lock_depth() {
  std::lock_guard lock(guard);
  return depth;
}

int locks_taken() {
  std::lock_guard lock(guard);
  return taken;
}

// Leaves depth and owner alone, since they describe a lock that may still be held.
void clear_stubs() {
  std::lock_guard lock(guard);
  stubs.clear();
  events.clear();
  unlocked_uses = 0;
  taken = 0;
}

}  // namespace idl_recorder

using namespace idl_recorder;

extern "C" void IDL_Message(int code, int action, ...) {
  va_list ap;
  va_start(ap, action);
  // Only the first variadic argument is read, so it must be a string pointer; a null one is
  // recorded as empty text.
  const char *text = va_arg(ap, const char *);
  va_end(ap);
  std::lock_guard lock(guard);
  recorded.push_back({code, action, text ? text : ""});
}

extern "C" char *IDL_WidgetStubLookup(unsigned long id) {
  std::lock_guard lock(guard);
  note_use();
  auto it = stubs.find(id);
  return it == stubs.end() ? nullptr : reinterpret_cast<char *>(it->second.get());
}

extern "C" void IDL_WidgetGetStubIds(char *rec, unsigned long *t_id, unsigned long *b_id) {
  std::lock_guard lock(guard);
  note_use();
  const auto *r = reinterpret_cast<StubRecord *>(rec);
  *t_id = r->ids.first;
  *b_id = r->ids.second;
}

extern "C" void IDL_WidgetSetStubIds(char *rec, unsigned long t_id, unsigned long b_id) {
  std::lock_guard lock(guard);
  note_use();
  reinterpret_cast<StubRecord *>(rec)->ids = {t_id, b_id};
}

extern "C" void IDL_WidgetIssueStubEvent(char *rec, long value) {
  std::lock_guard lock(guard);
  note_use();
  events.push_back({reinterpret_cast<StubRecord *>(rec)->widget, value, held_by_caller()});
  events_changed.notify_all();
}

extern "C" void IDL_WidgetStubLock(int set) {
  if (set) {
    // Taken before guard: a thread waiting here with guard held would keep the lock's holder from
    // ever getting through its own release.
    stub_lock.lock();
    std::lock_guard lock(guard);
    owner = std::this_thread::get_id();
    ++depth;
    ++taken;
  } else {
    {
      std::lock_guard lock(guard);
      // Nested locks release ownership only at the outermost call: depth 2 to 1 keeps the owner, 1
      // to 0 clears it. This comes before the unlock, or it could wipe the owner that the next
      // thread has just set.
      if (--depth == 0) owner = {};
    }
    stub_lock.unlock();
  }
}
