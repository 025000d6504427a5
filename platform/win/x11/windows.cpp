// Hidden windows made by this process and their procedures.
#include <X11/Xutil.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "win_messages.h"
#include "window_registry.h"
#include "x11_connection.h"

namespace win {
namespace detail {
namespace {

// Keeps a process-wide map from X window id to procedure and user data, guarded by one mutex.
// CreateWindow makes the X window, enters it in the map and then makes sure the reader thread
// runs; that thread looks up the procedure in deliver and calls it. DestroyWindow removes the
// entry first, then the X window. The accessors work on the map alone and need no display.
struct Entry {
  WindowProc proc;
  intptr_t user_data = 0;
};

std::mutex registry_lock;
// Call with registry_lock held, and keep it while using the map or an iterator into it.
std::map<HWND, Entry> &registry() {
  static std::map<HWND, Entry> windows;
  return windows;
}

}  // namespace

void register_window(HWND hwnd, WindowProc proc) {
  std::lock_guard guard(registry_lock);
  // A null procedure is never stored, so a null from GetWindowProc means the handle is unknown.
  registry()[hwnd] = Entry{proc ? proc : DefWindowProc};
}

bool unregister_window(HWND hwnd) {
  std::lock_guard guard(registry_lock);
  return registry().erase(hwnd) > 0;
}

void deliver(HWND hwnd, const Msg &msg) {
  // GetWindowProc releases the lock before returning, so the procedure may itself call
  // SetWindowProc or DestroyWindow without deadlock.
  WindowProc proc = GetWindowProc(hwnd);
  if (proc) proc(hwnd, msg.message, msg.wParam, msg.lParam);
}

}  // namespace detail

HWND CreateWindow(const char *cls, const char *title, HWND parent, WindowProc proc) {
  HWND made = 0;
  const bool ok = detail::with_display([&](Display *display, Atom) {
    if (!display) return;
    Window under = parent ? parent : DefaultRootWindow(display);
    made = XCreateSimpleWindow(display, under, 0, 0, 1, 1, 0, 0, 0);
    std::string name = title ? title : "";
    std::string klass = cls ? cls : "";
    XStoreName(display, made, name.c_str());
    XClassHint hint{klass.data(), klass.data()};
    XSetClassHint(display, made, &hint);
  });
  // Xlib chooses the id on the client side, so made is nonzero even when the server refuses the
  // window; ok carries that error.
  if (!ok || !made) return 0;  // e.g. BadWindow: no such parent
  // Registered before the reader can see a message for it.
  detail::register_window(made, proc);
  if (!detail::start_reader()) {
    // No window that would never get its messages.
    const int err = errno;
    DestroyWindow(made);
    // DestroyWindow talks to the X server and may change errno, so the value start_reader left is
    // put back.
    errno = err;
    return 0;
  }
  return made;
}

bool DestroyWindow(HWND hwnd) {
  // Once the entry is gone, messages still queued for the window are dropped by deliver, and a
  // second call returns false without touching X.
  if (!detail::unregister_window(hwnd)) return false;
  detail::with_display([&](Display *display, Atom) {
    if (display) XDestroyWindow(display, hwnd);
  });
  return true;
}

WindowProc GetWindowProc(HWND hwnd) {
  std::lock_guard guard(detail::registry_lock);
  auto it = detail::registry().find(hwnd);
  return it == detail::registry().end() ? nullptr : it->second.proc;
}

WindowProc SetWindowProc(HWND hwnd, WindowProc proc) {
  std::lock_guard guard(detail::registry_lock);
  auto it = detail::registry().find(hwnd);
  if (it == detail::registry().end()) return nullptr;
  WindowProc old = it->second.proc;
  it->second.proc = proc ? proc : DefWindowProc;
  return old;
}

intptr_t GetWindowUserData(HWND hwnd) {
  std::lock_guard guard(detail::registry_lock);
  auto it = detail::registry().find(hwnd);
  return it == detail::registry().end() ? 0 : it->second.user_data;
}

// On a new window, setting 77 and then 78 returns 0 and then 77.
intptr_t SetWindowUserData(HWND hwnd, intptr_t data) {
  std::lock_guard guard(detail::registry_lock);
  auto it = detail::registry().find(hwnd);
  if (it == detail::registry().end()) return 0;
  intptr_t old = it->second.user_data;
  it->second.user_data = data;
  return old;
}

intptr_t DefWindowProc(HWND, uint32_t, uintptr_t, intptr_t) { return 0; }

intptr_t CallWindowProc(WindowProc proc, HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace win
