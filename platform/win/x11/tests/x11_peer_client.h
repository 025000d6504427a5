// Runs x11_peer (a plain Xlib client) beside a test, with argument vectors.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "process.h"
#include "win_messages.h"

namespace x11_peer {

// "x11_peer window": a window of another client that prints each message
// it receives as "message wParam lParam".  Its lines come through a FIFO
// of a private folder, read as they are written.
class Window {
 public:
  Window(const std::string &cls, const std::string &name, int messages) {
    const char *tmp = getenv("TMPDIR");
    folder_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/x11_peer.XXXXXX";
    if (!mkdtemp(folder_.data())) {
      folder_.clear();
      return;
    }
    fifo_ = folder_ + "/lines";
    if (mkfifo(fifo_.c_str(), 0600) != 0) return;
    // Not blocking: the peer may never open its end.
    lines_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (lines_ < 0) return;
    runner_ = std::thread([this, cls, name, messages] {
      proc::Options options;
      options.timeout_ms = 30000;  // it ends by itself after 10 s
      proc::run(X11_PEER, {"x11_peer", "window", cls, name, std::to_string(messages), fifo_}, options);
      // A writer that comes and goes: a reader still waiting sees the end
      // even when the peer never opened the FIFO.
      const int end = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (end >= 0) close(end);
    });
    window_ = std::strtoul(line().c_str(), nullptr, 10);
  }
  ~Window() {
    if (window_) win::PostMessage(window_, 0, 0, 0);  // tells it to end
    if (runner_.joinable()) runner_.join();
    if (lines_ >= 0) close(lines_);
    if (!fifo_.empty()) unlink(fifo_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;

  win::HWND handle() const { return window_; }
  // The next line, or "" once the peer ended or after 15 s without one.
  std::string line() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string s = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return s;
      }
      if (lines_ < 0) return "";
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return "";
      pollfd p{lines_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return "";
      char buf[256];
      const ssize_t n = read(lines_, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return "";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  std::string folder_, fifo_, pending_;
  int lines_ = -1;
  std::thread runner_;
  win::HWND window_ = 0;
};

// "x11_peer post": one message from another client; its exit code.
inline int post(win::HWND w, long msg, long wParam, long lParam) {
  proc::Options options;
  options.timeout_ms = 30000;
  return proc::run(X11_PEER, {"x11_peer", "post", std::to_string(w), std::to_string(msg), std::to_string(wParam),
                              std::to_string(lParam)},
                   options)
      .exit_code;
}

}  // namespace x11_peer
