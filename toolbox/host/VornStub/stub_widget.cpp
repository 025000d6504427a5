// The IDL widget stub: a hidden "STATIC" child window whose messages become
// stub events, and VornDecodeMsg, which reads them back.
#include <atomic>

#include "guarded_routine.h"
#include "idl_runtime.h"
#include "stub_messages.h"
#include "widget_stub.h"
#include "win_messages.h"

namespace {

// The "STATIC" procedure, saved when the first stub window is subclassed.
std::atomic<win::WindowProc> static_proc{nullptr};

}  // namespace

// Runs on the window layer's reader thread.  Message 0 raises no event.
static intptr_t VornStubWndProc(win::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg != 0) {
    const auto widget = static_cast<unsigned long>(win::GetWindowUserData(hwnd));
    idl::StubLock lock;
    if (char *record = idl::stub_lookup(widget)) {
      const int32_t token = vornstub::store_message(
          {static_cast<int32_t>(msg), static_cast<int32_t>(wParam), static_cast<int32_t>(lParam)});
      idl::stub_issue_event(record, token);
    }
  }
  return win::CallWindowProc(static_proc.load(), hwnd, msg, wParam, lParam);
}

// Arguments: parent widget id, stub widget id (LONG).  Returns the new stub
// window, or 0 when a widget has no stub record or the window cannot be made.
GUARDED_CALL_EXTERNAL(VornStubWidgetLoad, 0, idl::message)(int32_t argc, void *argv[]) {
  if (argc < 2 || !argv) {
    idl::message("Incorrect Number of Arguments to VornStubWidgetLoad().");
    return 0;
  }
  const auto parent_widget = static_cast<unsigned long>(*static_cast<const int32_t *>(argv[0]));
  const auto stub_widget = static_cast<unsigned long>(*static_cast<const int32_t *>(argv[1]));
  idl::StubLock lock;
  unsigned long first = 0, parent_window = 0;
  if (!idl::stub_get_ids(idl::stub_lookup(parent_widget), &first, &parent_window)) return 0;
  char *stub = idl::stub_lookup(stub_widget);
  if (!stub) return 0;
  const win::HWND window = win::CreateWindow("STATIC", "", parent_window, nullptr);
  if (!window) return 0;
  idl::stub_set_ids(stub, window, window);
  win::SetWindowUserData(window, static_cast<intptr_t>(stub_widget));
  win::WindowProc none = nullptr;
  static_proc.compare_exchange_strong(none, win::GetWindowProc(window));
  win::SetWindowProc(window, VornStubWndProc);
  return static_cast<int32_t>(window);
}

// Arguments: event value (LONG token), message, wParam, lParam (LONG, out).
// Only tokens this module issued are accepted, each once.
GUARDED_CALL_EXTERNAL(VornDecodeMsg, 0, idl::message)(int32_t argc, void *argv[]) {
  if (argc < 4 || !argv) {
    idl::message("Incorrect Number of Arguments to VornDecodeMsg().");
    return 0;
  }
  vornstub::StubMessage m;
  if (!vornstub::take_message(*static_cast<const int32_t *>(argv[0]), m)) {
    idl::message("VornDecodeMsg: the event value is not a pending stub message.");
    return 0;
  }
  *static_cast<int32_t *>(argv[1]) = m.message;
  *static_cast<int32_t *>(argv[2]) = m.wParam;
  *static_cast<int32_t *>(argv[3]) = m.lParam;
  return 1;
}
