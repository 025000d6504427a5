// Window messages between processes on X11.
//
// A window handle is an X window id.  A posted message is a ClientMessage of
// format 32 with the type atom "CORVANE_WIN_MESSAGE" and l[0..2] = message,
// wParam, lParam; each value travels as 32 bits (wParam comes back
// zero-extended, lParam sign-extended).
//
// Windows made with CreateWindow belong to this process; one reader thread per
// process delivers the messages posted to them by calling their window
// procedure (on the reader thread, one message at a time, in arrival order).
//
// Thread messages use no X server: each thread that opens a ThreadMessageQueue
// owns a datagram socket in the abstract Unix namespace named after its Linux
// thread id; PostThreadMessage sends to it, and the queue accepts datagrams from
// processes of the same user only.
#pragma once

#include <cstdint>
#include <memory>

namespace win {

using HWND = unsigned long;  // X window id; 0 is no window

// Type of the ClientMessage that carries a posted message.
inline constexpr const char *kMessageAtom = "CORVANE_WIN_MESSAGE";
inline constexpr uint32_t WM_USER = 0x400;

// Posts a message to any X window (of this or another client).  False when
// there is no display or the window does not exist.
bool PostMessage(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// First window, walking the whole window tree from the root, whose WM_CLASS
// class equals cls and whose WM_NAME equals name.  A null or empty cls matches
// any class; a null name matches any name.  0 when none is found.
HWND FindWindow(const char *cls, const char *name);

// Sends a message to a window this process made and waits at most
// timeout_ms until its procedure has returned (its value in *result).  The
// message travels as a posted one does, marked as sent; lParam itself stays in
// this process, so it may point to data.  keep_alive is held until the
// procedure has run, so data it owns stays valid even after a time-out.  A
// window of another process or none gets nothing: false at once.  Called on
// the thread that delivers the messages, the procedure is called directly.
// False when the procedure did not return in time.
bool SendMessageTimeout(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam, unsigned timeout_ms,
                        intptr_t *result, std::shared_ptr<const void> keep_alive = nullptr);

// The message number for a name: the same number for the same name within
// the process, 0xC000 and above; 0 for an empty name.
uint32_t RegisterWindowMessage(const char *name);

using WindowProc = intptr_t (*)(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// Creates a hidden (unmapped) window with the given WM_CLASS class and
// WM_NAME below parent (0: the root window).  proc null gives DefWindowProc.
// Returns 0 when there is no display or the parent does not exist, and when
// no thread can be started to deliver its messages (the process at its
// thread limit: errno EAGAIN, and a line on standard error).
HWND CreateWindow(const char *cls, const char *title, HWND parent, WindowProc proc);
// Destroys a window made by CreateWindow; false for any other handle.
bool DestroyWindow(HWND hwnd);

// The procedure and the user data of a window made by CreateWindow.  Setting
// returns the previous value; on an unknown handle nothing is set and
// nullptr / 0 is returned.
WindowProc GetWindowProc(HWND hwnd);
WindowProc SetWindowProc(HWND hwnd, WindowProc proc);
intptr_t GetWindowUserData(HWND hwnd);
intptr_t SetWindowUserData(HWND hwnd, intptr_t data);

intptr_t DefWindowProc(HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);
intptr_t CallWindowProc(WindowProc proc, HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// --- Thread messages --------------------------------------------------------

using ThreadId = uint32_t;  // Linux thread id (gettid)
ThreadId GetCurrentThreadId();

struct Msg {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

// False when the thread has no open queue (as on Windows, a thread without a
// message queue cannot receive thread messages).
bool PostThreadMessage(ThreadId thread, uint32_t msg, uintptr_t wParam, intptr_t lParam);

// The message queue of the thread that constructs it.  Messages wait in the
// socket buffer in order until read.
class ThreadMessageQueue {
 public:
  ThreadMessageQueue();
  ~ThreadMessageQueue();
  ThreadMessageQueue(const ThreadMessageQueue &) = delete;
  ThreadMessageQueue &operator=(const ThreadMessageQueue &) = delete;

  bool valid() const { return fd_ >= 0; }
  // Waits up to timeout_ms (negative: forever) for the next message.
  bool get(Msg &out, int timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace win
