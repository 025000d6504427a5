#include <cstring>

#include "win_messages.h"
#include "x11_connection.h"

namespace win {

namespace detail {

bool send_client_message(Display *display, Atom message_atom, unsigned long window, const long (&data)[4]) {
  XEvent ev;
  std::memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = message_atom;
  ev.xclient.format = 32;
  for (int i = 0; i < 4; ++i) ev.xclient.data.l[i] = data[i];
  // No event mask: the event goes to the client that created the window.
  return XSendEvent(display, window, False, NoEventMask, &ev) != 0;
}

}  // namespace detail

bool PostMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (hwnd == 0) return false;
  bool sent = false;
  const bool ok = detail::with_display([&](Display *display, Atom atom) {
    if (!display) return;
    sent = detail::send_client_message(
        display, atom, hwnd, {static_cast<long>(msg), static_cast<long>(wParam), static_cast<long>(lParam), 0});
  });
  return ok && sent;  // a BadWindow arrives as an error on the round trip
}

}  // namespace win
