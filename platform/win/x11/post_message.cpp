#include <cstring>

#include "win_messages.h"
#include "x11_connection.h"

namespace win {

bool PostMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (hwnd == 0) return false;
  bool sent = false;
  const bool ok = detail::with_display([&](Display *display, Atom atom) {
    if (!display) return;
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = hwnd;
    ev.xclient.message_type = atom;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(msg);
    ev.xclient.data.l[1] = static_cast<long>(wParam);
    ev.xclient.data.l[2] = static_cast<long>(lParam);
    // No event mask: the event goes to the client that created the window.
    sent = XSendEvent(display, hwnd, False, NoEventMask, &ev) != 0;
  });
  return ok && sent;  // a BadWindow arrives as an error on the round trip
}

}  // namespace win
