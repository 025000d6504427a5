#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "StartThread.h"

#include "win_messages.h"
#include "window_registry.h"
#include "x11_connection.h"

// Last: for XESetError; it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace win::detail {
namespace {

struct Connection {
  std::mutex lock;
  Display *display = nullptr;
  Atom message_atom = None;
  int error_count = 0;
  int wake[2] = {-1, -1};
  std::thread reader;
  std::atomic<bool> stop{false};

  ~Connection() {
    if (reader.joinable()) {
      stop = true;
      wake_reader();
      reader.join();
    }
    if (display) XCloseDisplay(display);
    for (int fd : wake)
      if (fd >= 0) close(fd);
  }

  void wake_reader() {
    if (wake[1] >= 0) {
      char c = 0;
      [[maybe_unused]] ssize_t n = write(wake[1], &c, 1);
    }
  }
};

Connection &connection() {
  static Connection c;
  return c;
}

// Errors on our connection are counted and go no further.  The hook belongs
// to our display alone, so the process-wide Xlib error handler (the host's)
// stays untouched, and nothing points into this code once it is unloaded.
int on_x_error(Display *, xError *, XExtCodes *, int *) {
  ++connection().error_count;
  return True;
}

// A display that could not be opened is tried again on the next call: a
// server that was not up yet, or refused us once while busy, must not leave
// the process without window messages for good.  Once open it stays open.
Display *open_locked(Connection &c) {
  if (c.display) return c.display;
  Display *display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  if (XExtCodes *codes = XAddExtension(display)) XESetError(display, codes->extension, on_x_error);
  c.message_atom = XInternAtom(display, kMessageAtom, False);
  if (pipe2(c.wake, O_CLOEXEC | O_NONBLOCK) != 0) c.wake[0] = c.wake[1] = -1;
  c.display = display;
  return display;
}

struct Posted {
  HWND hwnd;
  Msg msg;
  bool sent;  // by SendMessageTimeout: lParam is the sender's id
};

thread_local bool t_reader = false;

void reader_loop() {
  t_reader = true;
  Connection &c = connection();
  const int x_fd = ConnectionNumber(c.display);
  std::vector<Posted> batch;
  while (!c.stop) {
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {c.wake[0], POLLIN, 0}};
    // The time-out covers events that another thread's round trip pulled
    // into Xlib's queue after we last looked.
    poll(fds, c.wake[0] >= 0 ? 2 : 1, 100);
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (read(c.wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (c.stop) break;
    {
      std::lock_guard guard(c.lock);
      while (XPending(c.display) > 0) {
        XEvent ev;
        XNextEvent(c.display, &ev);
        if (ev.type != ClientMessage || ev.xclient.message_type != c.message_atom || ev.xclient.format != 32)
          continue;
        const long *l = ev.xclient.data.l;
        const bool sent = l[3] == kSentMark;
        batch.push_back({ev.xclient.window,
                         {static_cast<uint32_t>(l[0]), static_cast<uintptr_t>(static_cast<uint32_t>(l[1])),
                          sent ? static_cast<intptr_t>(static_cast<uint32_t>(l[2]))
                               : static_cast<intptr_t>(static_cast<int32_t>(l[2]))},
                         sent});
      }
    }
    for (const Posted &p : batch) {
      if (p.sent)
        deliver_sent(p.hwnd, p.msg);
      else
        deliver(p.hwnd, p.msg);
    }
    batch.clear();
  }
}

}  // namespace

bool with_display(const std::function<void(Display *, Atom)> &fn) {
  Connection &c = connection();
  std::lock_guard guard(c.lock);
  Display *display = open_locked(c);
  const int errors_before = c.error_count;
  fn(display, c.message_atom);
  if (!display) return false;
  XSync(display, False);
  if (XQLength(display) > 0) c.wake_reader();
  return c.error_count == errors_before;
}

bool on_reader_thread() { return t_reader; }

bool start_reader() {
  Connection &c = connection();
  std::lock_guard guard(c.lock);
  if (c.reader.joinable()) return true;
  if (!open_locked(c)) return false;
  std::optional<std::thread> reader = threads::StartThread(reader_loop);
  if (!reader) {
    std::fprintf(stderr, "window messages: no thread can be started to deliver them (the process is at its thread "
                         "limit); the window is not made\n");
    errno = EAGAIN;
    return false;
  }
  c.reader = std::move(*reader);
  return true;
}

}  // namespace win::detail
