// Windows this process made: their procedures and user data.
#pragma once

#include "win_messages.h"

namespace win::detail {

void register_window(HWND hwnd, WindowProc proc);
bool unregister_window(HWND hwnd);
// Calls the window's procedure (outside the registry lock); messages for
// windows we do not know are dropped.
void deliver(HWND hwnd, const Msg &msg);

}  // namespace win::detail
