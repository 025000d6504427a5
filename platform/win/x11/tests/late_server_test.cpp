// The layer's X connection when no server answered at first: calls fail
// cleanly, and once a server is up the same process makes windows and gets
// their messages.  A program of its own, as the connection lives as long as
// the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "process.h"
#include "win_messages.h"

namespace {

bool connects(int domain, const sockaddr *address, socklen_t size) {
  const int fd = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // unknown: take the number as used
  const bool ok = connect(fd, address, size) == 0;
  close(fd);
  return ok;
}

// Whether display n is, or may be, some server's: its lock or socket file
// exists, or something answers on its abstract socket or TCP port (Xlib
// tries these too, so any of them would let our first calls succeed).
bool display_used(int n) {
  const std::string socket_file = "/tmp/.X11-unix/X" + std::to_string(n);
  if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0 || access(socket_file.c_str(), F_OK) == 0)
    return true;
  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  std::memcpy(local.sun_path + 1, socket_file.data(), socket_file.size());  // abstract: leading NUL
  if (connects(AF_UNIX, reinterpret_cast<const sockaddr *>(&local),
               static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket_file.size())))
    return true;
  sockaddr_in tcp{};
  tcp.sin_family = AF_INET;
  tcp.sin_port = htons(static_cast<uint16_t>(6000 + n));
  tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return connects(AF_INET, reinterpret_cast<const sockaddr *>(&tcp), sizeof tcp);
}

// A display number no server has, away from the low numbers that servers
// choosing their own (-displayfd) take first; spread by process id so that
// runs of other build folders rarely meet.
int free_display(int after) {
  for (int n = after + 1; n < after + 400; ++n)
    if (!display_used(n)) return n;
  return -1;
}

size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// An Xvfb of our own.  Stopped with SIGTERM, it removes its socket and lock
// files itself.
class Server {
 public:
  ~Server() { stop(); }

  // Starts it on display n and waits until it says it is ready (-displayfd)
  // or ends; false when it did not get ready within a minute.
  bool start(const std::string &program, int n) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    const int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
    const std::string display = ":" + std::to_string(n), fd = std::to_string(ready[1]);
    std::vector<const char *> argv = {"Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-nolisten", "tcp",
                                      "-screen", "0", "640x480x24", nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      fcntl(ready[1], F_SETFD, 0);  // the one descriptor the server keeps
      if (quiet >= 0) {
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
      }
      execv(program.c_str(), const_cast<char *const *>(argv.data()));
      _exit(127);
    }
    close(ready[1]);
    if (quiet >= 0) close(quiet);
    if (pid_ < 0) {
      close(ready[0]);
      return false;
    }
    // It writes its display number once it accepts clients; an end of the
    // pipe without it means the server ended (the display taken, say).
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (said.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{ready[0], POLLIN, 0};
      const int r = poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      char buf[32];
      const ssize_t got = read(ready[0], buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      said.append(buf, static_cast<size_t>(got));
    }
    close(ready[0]);
    if (std::atoi(said.c_str()) == n && said.find('\n') != std::string::npos) return true;
    stop();
    return false;
  }

  // Ends the server and reaps it, waiting at most half a minute before it is
  // killed outright.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    bool gone = false;
    if (ended >= 0) {
      pollfd p{ended, POLLIN, 0};
      int r;
      while ((r = poll(&p, 1, 30000)) < 0 && errno == EINTR) {
      }
      close(ended);
      gone = r == 1;
    }
    if (!gone) kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Ends only after the layer's connection, a static made on its first use
// (later than this one, so destroyed first): a server gone under an open
// connection would make Xlib end the process.
Server server;

std::mutex lock;
std::condition_variable arrived;
std::vector<win::Msg> inbox;

intptr_t record(win::HWND, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard g(lock);
  inbox.push_back({msg, wParam, lParam});
  arrived.notify_all();
  return 0;
}

TEST(LateServer, CallsFailCleanlyUntilAServerRunsThenWork) {
  const std::string xvfb = proc::find_in_path("Xvfb");
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  int n = free_display(200 + getpid() % 500);
  ASSERT_GT(n, 0) << "no free display number";
  ASSERT_EQ(setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1), 0);

  // No server: every call fails at once, each trying the display afresh
  // and keeping nothing of the attempt.
  EXPECT_EQ(win::CreateWindow("CorvaneLate", "early", 0, record), 0u);
  const size_t descriptors = open_descriptors();
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(win::PostMessage(0x200001, win::WM_USER, 1, 2));
    EXPECT_EQ(win::FindWindow("CorvaneLate", nullptr), 0u);
    EXPECT_EQ(win::CreateWindow("CorvaneLate", "early", 0, record), 0u);
  }
  EXPECT_EQ(open_descriptors(), descriptors);

  // The server comes up.  Should another run take our number meanwhile, the
  // next free one serves as well: the calls read DISPLAY each time.
  bool up = false;
  for (int attempt = 0; attempt < 5 && !up; ++attempt) {
    if (attempt > 0) {
      n = free_display(n);
      ASSERT_GT(n, 0) << "no free display number";
      ASSERT_EQ(setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1), 0);
    }
    up = server.start(xvfb, n);
  }
  ASSERT_TRUE(up) << "Xvfb did not start";

  const win::HWND w = win::CreateWindow("CorvaneLate", "late", 0, record);
  ASSERT_NE(w, 0u);
  const size_t connected = open_descriptors();
  EXPECT_EQ(win::FindWindow("CorvaneLate", "late"), w);
  ASSERT_TRUE(win::PostMessage(w, win::WM_USER + 1, 7, -9));
  ASSERT_TRUE(win::PostMessage(w, win::WM_USER + 2, 8, 10));
  {
    std::unique_lock g(lock);
    ASSERT_TRUE(arrived.wait_for(g, std::chrono::seconds(30), [] { return inbox.size() >= 2; }));
    EXPECT_EQ(inbox[0].message, win::WM_USER + 1);
    EXPECT_EQ(inbox[0].wParam, 7u);
    EXPECT_EQ(inbox[0].lParam, -9);
    EXPECT_EQ(inbox[1].message, win::WM_USER + 2);
  }
  // One connection, kept: later calls open nothing more.
  const win::HWND second = win::CreateWindow("CorvaneLate", "second", 0, record);
  EXPECT_NE(second, 0u);
  EXPECT_TRUE(win::DestroyWindow(second));
  EXPECT_EQ(open_descriptors(), connected);
  EXPECT_TRUE(win::DestroyWindow(w));
}

}  // namespace
