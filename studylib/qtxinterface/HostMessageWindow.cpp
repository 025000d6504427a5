/*
 * Makes a window that turns one private message into a call of the handler given at its creation.
 * Handlers sit in a map keyed by window handle and guarded by one lock; creation adds the entry
 * and destruction removes it.
 */
#include "HostMessageWindow.h"

#include <map>
#include <mutex>

#include "Wnd.h"
#include "win_messages.h"

namespace {

std::mutex g_lock;
std::map<win::HWND, std::function<void(const char *)>> &Handlers()
{
    static std::map<win::HWND, std::function<void(const char *)>> handlers;
    return handlers;
}

intptr_t HostProc(win::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam)
{
    if (msg == CQTXInterface_Private::UWM_CLOSEIFOPEN && lParam) {
        // Copied under the lock but called after its release, so a handler may itself create or
        // destroy a host window without deadlocking on g_lock.
        std::function<void(const char *)> handler;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            auto found = Handlers().find(hwnd);
            if (found != Handlers().end())
                handler = found->second;
        }
        if (handler)
            handler(reinterpret_cast<const char *>(lParam));
        return 0;
    }
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace

CWnd *CreateHostMessageWindow(const char *title, std::function<void(const char *saverPath)> onCloseIfOpen)
{
    const win::HWND hwnd = win::CreateWindow("QTXHostWindow", title ? title : "", 0, HostProc);
    if (!hwnd)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        Handlers()[hwnd] = std::move(onCloseIfOpen);
    }
    auto *window = new CWnd;
    window->m_hWnd = hwnd;
    return window;
}

void DestroyHostMessageWindow(CWnd *window)
{
    if (!window)
        return;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // Erased first, so a message arriving during destruction finds no handler and just returns
        // 0.
        Handlers().erase(window->m_hWnd);
    }
    win::DestroyWindow(window->m_hWnd);
    delete window;
}
