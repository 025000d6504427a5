// Runs x11_peer (a plain Xlib client) beside a test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win_messages.h"

namespace x11_peer {

// "x11_peer window": a window of another client that prints each message
// it receives as "message wParam lParam".
class Window {
 public:
  Window(const std::string &cls, const std::string &name, int messages) {
    // Appended piece by piece: gcc 12 warns falsely about a chain of + here.
    std::string cmd = X11_PEER;
    cmd.append(" window '").append(cls).append("' '").append(name).append("' ").append(std::to_string(messages));
    pipe_ = popen(cmd.c_str(), "r");
    if (pipe_) window_ = std::strtoul(line().c_str(), nullptr, 10);
  }
  ~Window() {
    if (window_) win::PostMessage(window_, 0, 0, 0);  // tells it to end
    if (pipe_) pclose(pipe_);
  }
  Window(const Window &) = delete;
  Window &operator=(const Window &) = delete;

  win::HWND handle() const { return window_; }
  std::string line() {
    char buf[256] = {};
    if (!pipe_ || !fgets(buf, sizeof buf, pipe_)) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  FILE *pipe_ = nullptr;
  win::HWND window_ = 0;
};

// "x11_peer post": one message from another client.
inline int post(win::HWND w, long msg, long wParam, long lParam) {
  std::string cmd = X11_PEER;
  cmd.append(" post ").append(std::to_string(w)).append(" ").append(std::to_string(msg)).append(" ");
  cmd.append(std::to_string(wParam)).append(" ").append(std::to_string(lParam));
  return std::system(cmd.c_str());
}

}  // namespace x11_peer
