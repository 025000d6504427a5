// Sent messages: the sender waits for the window's procedure on the reader
// thread.  The pointer-sized lParam never crosses X (its events carry 32
// bits): the event names the sender's entry here instead.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "win_messages.h"
#include "window_registry.h"
#include "x11_connection.h"

namespace win {
namespace {

struct Pending {
  HWND hwnd = 0;
  intptr_t lParam = 0;
  std::shared_ptr<const void> keep_alive;
  bool done = false;
  intptr_t result = 0;
};

std::mutex pending_lock;
std::condition_variable pending_done;
uint32_t last_id = 0;

std::map<uint32_t, std::shared_ptr<Pending>> &pending() {
  static std::map<uint32_t, std::shared_ptr<Pending>> table;
  return table;
}

}  // namespace

namespace detail {

void deliver_sent(HWND hwnd, const Msg &msg) {
  std::shared_ptr<Pending> entry;
  {
    std::lock_guard guard(pending_lock);
    auto it = pending().find(static_cast<uint32_t>(msg.lParam));
    // A sender that gave up (its lParam may be gone), or an event not ours.
    if (it == pending().end() || it->second->hwnd != hwnd) return;
    entry = it->second;
  }
  WindowProc proc = GetWindowProc(hwnd);
  const intptr_t result = proc ? proc(hwnd, msg.message, msg.wParam, entry->lParam) : 0;
  std::lock_guard guard(pending_lock);
  entry->result = result;
  entry->done = true;
  pending_done.notify_all();
}

}  // namespace detail

bool SendMessageTimeout(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, unsigned timeout_ms,
                        intptr_t *result, std::shared_ptr<const void> keep_alive) {
  WindowProc proc = hwnd ? GetWindowProc(hwnd) : nullptr;
  if (!proc) return false;
  if (detail::on_reader_thread()) {
    const intptr_t r = proc(hwnd, msg, wParam, lParam);
    if (result) *result = r;
    return true;
  }
  auto entry = std::make_shared<Pending>();
  entry->hwnd = hwnd;
  entry->lParam = lParam;
  entry->keep_alive = std::move(keep_alive);
  uint32_t id;
  {
    std::lock_guard guard(pending_lock);
    do id = ++last_id;
    while (id == 0 || pending().count(id));
    pending()[id] = entry;
  }
  bool posted = false;
  detail::with_display([&](Display *display, Atom atom) {
    if (!display) return;
    posted = detail::send_client_message(display, atom, hwnd,
                                         {static_cast<long>(msg), static_cast<long>(wParam), static_cast<long>(id),
                                          detail::kSentMark});
  });
  std::unique_lock lock(pending_lock);
  const bool done = posted && pending_done.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                                    [&] { return entry->done; });
  // The entry leaves the table either way; a procedure already running
  // keeps it (and what it keeps alive) through its shared owner.
  pending().erase(id);
  if (done && result) *result = entry->result;
  return done;
}

}  // namespace win
