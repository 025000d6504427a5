/*
 * Routes message boxes to one installed handler, or to a standard error fallback when there is
 * none.
 */
#include "LibraryMessageBox.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex g_mutex;
MessageBoxHandler &Handler()
{
    static MessageBoxHandler handler;
    return handler;
}
}  // namespace

int LibraryMessageBoxWithoutScreen(const char *text, const char *caption, UINT type)
{
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    // The low four bits hold the button set; icon flags lie above them. MB_YESNO with
    // MB_ICONQUESTION is 0x24, which masks to 4 and answers IDNO.
    switch (type & 0x0Fu) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
    }
}

int LibraryMessageBox(CWnd *owner, const char *text, const char *caption, UINT type)
{
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        handler = Handler();
    }
    // Called after the lock is released, so a handler can itself show a box or change the handler.
    return handler ? handler(owner, text, caption, type) : LibraryMessageBoxWithoutScreen(text, caption, type);
}

MessageBoxHandler SetLibraryMessageBoxHandler(MessageBoxHandler handler)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    MessageBoxHandler old = std::move(Handler());
    Handler() = std::move(handler);
    return old;
}
