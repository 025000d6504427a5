// The layer's own X connection, shared by every caller in the process and
// guarded by one mutex (so the host's Xlib use needs no XInitThreads).
#pragma once

#include <X11/Xlib.h>

#include <functional>

namespace win::detail {

// l[3] of a ClientMessage sent by SendMessageTimeout (posted ones carry 0).
inline constexpr long kSentMark = 0x53454e44;  // "SEND"

// Runs fn with the display under the connection lock.  fn gets nullptr when
// no display can be opened (the next call tries again).  X errors raised on
// our connection inside fn are collected instead of ending the process; the
// result tells whether any came.
bool with_display(const std::function<void(Display *, Atom message_atom)> &fn);

// Sends a ClientMessage of our message type, format 32, with l[0..3] =
// data, to the client that created the window.  Call inside with_display.
bool send_client_message(Display *display, Atom message_atom, unsigned long window, const long (&data)[4]);

// Starts the reader thread that delivers posted messages (once per process).
// False when there is no display, or no thread could be started (errno
// EAGAIN, with a line on standard error); a later call tries again.
bool start_reader();

}  // namespace win::detail
