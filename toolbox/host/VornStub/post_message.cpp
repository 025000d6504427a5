// VornPostMessage and VornPostThread: WM_USER + n to a window or a thread.
#include "guarded_routine.h"
#include "widget_stub.h"
#include "win_messages.h"

namespace {

struct Posting {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

// Arguments 2 to 5: LONG wParam, widget id, INT wParam, LONG lParam.  A
// widget id sends its stub's first window id; else a LONG wParam; else the
// INT wParam and the lParam.  False when the widget has no stub record.
bool choose(void *argv[], uint32_t n, Posting &p) {
  const int32_t long_wparam = *static_cast<const int32_t *>(argv[2]);
  const int32_t widget = *static_cast<const int32_t *>(argv[3]);
  const int16_t int_wparam = *static_cast<const int16_t *>(argv[4]);
  const int32_t lparam = *static_cast<const int32_t *>(argv[5]);
  p.message = win::WM_USER + n;
  if (widget != 0) {
    char *record = idl::stub_lookup(static_cast<unsigned long>(widget));
    unsigned long first = 0, second = 0;
    if (!idl::stub_get_ids(record, &first, &second)) return false;
    p.wParam = first;
    p.lParam = 0;
  } else if (long_wparam != 0) {
    p.wParam = static_cast<uint32_t>(long_wparam);
    p.lParam = 0;
  } else {
    p.wParam = static_cast<uint16_t>(int_wparam);  // zero-extended
    p.lParam = lparam;
  }
  return true;
}

}  // namespace

// Arguments: target window (LONG), n (LONG), then as choose().
GUARDED_CALL_EXTERNAL(VornPostMessage, 0, idl::message)(int32_t argc, void *argv[]) {
  if (argc < 6 || !argv) return 0;
  const auto target = static_cast<win::HWND>(static_cast<uint32_t>(*static_cast<const int32_t *>(argv[0])));
  Posting p;
  if (!choose(argv, static_cast<uint32_t>(*static_cast<const int32_t *>(argv[1])), p)) return 0;
  return win::PostMessage(target, p.message, p.wParam, p.lParam) ? 1 : 0;
}

// Arguments: target thread id (LONG), n (INT), then as choose().  The thread
// receives it through its win::ThreadMessageQueue.
GUARDED_CALL_EXTERNAL(VornPostThread, 0, idl::message)(int32_t argc, void *argv[]) {
  if (argc < 6 || !argv) return 0;
  const auto thread = static_cast<win::ThreadId>(*static_cast<const int32_t *>(argv[0]));
  Posting p;
  if (!choose(argv, static_cast<uint16_t>(*static_cast<const int16_t *>(argv[1])), p)) return 0;
  return win::PostThreadMessage(thread, p.message, p.wParam, p.lParam) ? 1 : 0;
}
