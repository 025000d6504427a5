// The layer's X connection when no server answered at first: calls fail
// cleanly, and once a server is up the same process makes windows and gets
// their messages.  A program of its own, as the connection lives as long as
// the process.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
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

#include "XvfbServer.h"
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

// Ends only after the layer's connection, a static made on its first use
// (later than this one, so destroyed first): a server gone under an open
// connection would make Xlib end the process.
proc_testing::XvfbServer server;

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
  if (proc::find_in_path("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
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
    up = server.Start({"-screen", "0", "640x480x24"}, n);
  }
  ASSERT_TRUE(up) << "Xvfb did not start: " << server.Why();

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
