// Windows this process made: their procedures and user data.
#pragma once

#include "win_messages.h"

namespace win::detail {

void register_window(HWND hwnd, WindowProc proc);
bool unregister_window(HWND hwnd);
// Calls the window's procedure (outside the registry lock); messages for
// windows we do not know are dropped.
void deliver(HWND hwnd, const Msg &msg);
// Runs a sent message (send_message.cpp): the message's lParam is the id of
// a waiting sender, whose real lParam is used; a sender that gave up is
// skipped.
void deliver_sent(HWND hwnd, const Msg &msg);
// True on the thread that delivers the messages.
bool on_reader_thread();

}  // namespace win::detail
