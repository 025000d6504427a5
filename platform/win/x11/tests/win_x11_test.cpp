#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "StartThread.h"
#include "win_messages.h"
#include "x11_peer_client.h"

namespace {

struct Received {
  win::HWND hwnd;
  win::Msg msg;
};

std::mutex lock;
std::condition_variable arrived;
std::vector<Received> inbox;

intptr_t record(win::HWND hwnd, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  std::lock_guard g(lock);
  inbox.push_back({hwnd, {msg, wParam, lParam}});
  arrived.notify_all();
  return 0;
}

bool wait_for(size_t count) {
  std::unique_lock g(lock);
  return arrived.wait_for(g, std::chrono::seconds(5), [&] { return inbox.size() >= count; });
}

class WinX11 : public testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard g(lock);
    inbox.clear();
  }
};

TEST_F(WinX11, FindWindowMatchesNameAndClassOfAnotherClient) {
  x11_peer::Window peer("CorvanePeerClass", "Peer Title", 0);
  ASSERT_NE(peer.handle(), 0u);
  struct Case {
    const char *cls, *name;
    bool found;
  } cases[] = {
      {"CorvanePeerClass", "Peer Title", true}, {"CorvanePeerClass", nullptr, true}, {"", "Peer Title", true},
      {nullptr, "Peer Title", true},            {"OtherClass", "Peer Title", false}, {"CorvanePeerClass", "peer title", false},
      {"CorvanePeerClass", "Peer", false},      {"", "No Such Window", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.cls ? c.cls : "(null)") + " / " + (c.name ? c.name : "(null)"));
    EXPECT_EQ(win::FindWindow(c.cls, c.name), c.found ? peer.handle() : 0u);
  }
}

TEST_F(WinX11, MessagesFromAnotherClientReachTheProcedureOnceWithTheirValues) {
  win::HWND w = win::CreateWindow("CorvaneTest", "receiver", 0, record);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(win::FindWindow("CorvaneTest", "receiver"), w);
  ASSERT_EQ(x11_peer::post(w, 0x405, 7, 9), 0);
  ASSERT_EQ(x11_peer::post(w, 0x7fff, 0xffffffffL, -5), 0);
  ASSERT_TRUE(wait_for(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::lock_guard g(lock);
  ASSERT_EQ(inbox.size(), 2u);
  EXPECT_EQ(inbox[0].hwnd, w);
  EXPECT_EQ(inbox[0].msg.message, 0x405u);
  EXPECT_EQ(inbox[0].msg.wParam, 7u);
  EXPECT_EQ(inbox[0].msg.lParam, 9);
  EXPECT_EQ(inbox[1].msg.message, 0x7fffu);
  EXPECT_EQ(inbox[1].msg.wParam, 0xffffffffu);  // zero-extended
  EXPECT_EQ(inbox[1].msg.lParam, -5);           // sign-extended
  EXPECT_TRUE(win::DestroyWindow(w));
}

TEST_F(WinX11, PostedMessagesArriveInOrderNoneLost) {
  win::HWND w = win::CreateWindow("CorvaneTest", "order", 0, record);
  ASSERT_NE(w, 0u);
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(win::PostMessage(w, win::WM_USER + i, i, -i));
  ASSERT_TRUE(wait_for(kCount));
  std::lock_guard g(lock);
  ASSERT_EQ(inbox.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(inbox[i].msg.message, win::WM_USER + i);
    EXPECT_EQ(inbox[i].msg.wParam, static_cast<uintptr_t>(i));
    EXPECT_EQ(inbox[i].msg.lParam, -i);
  }
  win::DestroyWindow(w);
}

TEST_F(WinX11, AnotherClientReadsWhatWePost) {
  x11_peer::Window peer("CorvanePeerClass", "reader", 2);
  ASSERT_NE(peer.handle(), 0u);
  EXPECT_TRUE(win::PostMessage(peer.handle(), 1975, 42, 0));
  EXPECT_TRUE(win::PostMessage(peer.handle(), win::WM_USER + 3, 0x80000000u, -1));
  EXPECT_EQ(peer.line(), "1975 42 0");
  // Format 32 carries 32 bits; Xlib sign-extends them on the receiving side.
  EXPECT_EQ(peer.line(), "1027 -2147483648 -1");
}

int host_errors = 0;
int host_handler(Display *, XErrorEvent *) { return ++host_errors; }

TEST_F(WinX11, BadHandlesFailCleanly) {
  // The host's process-wide error handler neither sees our errors nor is
  // replaced.
  XSetErrorHandler(host_handler);
  EXPECT_FALSE(win::PostMessage(0, win::WM_USER, 0, 0));
  win::HWND w = win::CreateWindow("CorvaneTest", "gone", 0, record);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(win::DestroyWindow(w));
  EXPECT_FALSE(win::DestroyWindow(w));
  EXPECT_FALSE(win::PostMessage(w, win::WM_USER, 0, 0));  // BadWindow, no exit
  EXPECT_EQ(win::CreateWindow("CorvaneTest", "orphan", w, record), 0u);
  EXPECT_EQ(win::GetWindowProc(w), nullptr);
  EXPECT_EQ(win::SetWindowProc(w, record), nullptr);
  EXPECT_EQ(win::SetWindowUserData(w, 5), 0);
  EXPECT_EQ(win::GetWindowUserData(w), 0);
  EXPECT_EQ(host_errors, 0);
  EXPECT_EQ(XSetErrorHandler(nullptr), host_handler);
}

intptr_t answer(win::HWND, uint32_t msg, uintptr_t, intptr_t) { return 1000 + msg; }

TEST_F(WinX11, ChildWindowsAndSubclassing) {
  win::HWND parent = win::CreateWindow("CorvaneTest", "parent", 0, nullptr);
  ASSERT_NE(parent, 0u);
  win::HWND child = win::CreateWindow("STATIC", "", parent, nullptr);
  ASSERT_NE(child, 0u);
  EXPECT_EQ(win::FindWindow("STATIC", ""), child);
  EXPECT_EQ(win::GetWindowProc(child), win::DefWindowProc);
  EXPECT_EQ(win::SetWindowProc(child, answer), win::DefWindowProc);
  EXPECT_EQ(win::CallWindowProc(win::GetWindowProc(child), child, 5, 0, 0), 1005);
  EXPECT_EQ(win::SetWindowUserData(child, 77), 0);
  EXPECT_EQ(win::SetWindowUserData(child, 78), 77);
  EXPECT_EQ(win::GetWindowUserData(child), 78);
  win::DestroyWindow(child);
  win::DestroyWindow(parent);
}

}  // namespace

namespace {

// While held, the procedure waits (at most a minute) until the test lets it go.
std::mutex gate_lock;
std::condition_variable gate_opened;
bool held = false;

void hold_procedure(bool hold) {
  {
    std::lock_guard g(gate_lock);
    held = hold;
  }
  gate_opened.notify_all();
}

// Reads the text lParam points to while the sender waits; answers its length.
intptr_t answer_text(win::HWND, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  {
    std::unique_lock g(gate_lock);
    gate_opened.wait_for(g, std::chrono::minutes(1), [] { return !held; });
  }
  const std::string text = reinterpret_cast<const char *>(lParam);
  std::lock_guard g(lock);
  inbox.push_back({0, {msg, wParam, 0}});
  arrived.notify_all();
  return static_cast<intptr_t>(text.size()) * 1000 + static_cast<intptr_t>(text == "/data/a b.sav");
}

// At the process's thread limit no window is made, since none would get its
// messages; once a thread can start again windows work.  In a process of its
// own (re-run for this test alone), where no earlier test started the reader.
TEST_F(WinX11, NoWindowWhenNoThreadCanDeliverItsMessages) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int code = 0;
        {
          threads::testing::FailingThreadStarts failing(1, threads::testing::kAllStarts);
          errno = 0;
          if (win::CreateWindow("CorvaneTest", "no reader", 0, record) != 0)
            code = 1;
          else if (errno != EAGAIN)
            code = 2;
          else if (win::FindWindow("CorvaneTest", "no reader") != 0)
            code = 3;
        }
        const win::HWND w = win::CreateWindow("CorvaneTest", "reader", 0, record);
        if (!code && !w) code = 4;
        if (!code && x11_peer::post(w, 0x405, 1, 2) != 0) code = 5;
        if (!code && !wait_for(1)) code = 6;
        if (w) win::DestroyWindow(w);
        std::exit(code);
      },
      testing::ExitedWithCode(0), "no thread can be started to deliver");
}

}  // namespace

TEST_F(WinX11, SentMessagesWaitForTheProcedureWithALimit) {
  const win::HWND w = win::CreateWindow("SendTest", "sent", 0, answer_text);
  ASSERT_NE(w, 0u);
  // A full 64-bit pointer reaches the procedure intact, on the reader thread.
  auto text = std::make_shared<std::string>("/data/a b.sav");
  intptr_t result = -1;
  hold_procedure(false);
  ASSERT_TRUE(win::SendMessageTimeout(w, 0xC123, 0, reinterpret_cast<intptr_t>(text->c_str()), 5000, &result, text));
  EXPECT_EQ(result, 13 * 1000 + 1);
  ASSERT_TRUE(wait_for(1));

  // A procedure held until the wait has ended: false after the limit, and
  // the text it was given stays alive until it has read it.  The bound only
  // tells the wait did not last until the procedure answered (a minute).
  hold_procedure(true);
  auto late = std::make_shared<std::string>("/data/a b.sav");
  const char *pointer = late->c_str();
  result = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(win::SendMessageTimeout(w, 0xC123, 0, reinterpret_cast<intptr_t>(pointer), 150, &result,
                                       std::move(late)));
  const auto waited = std::chrono::steady_clock::now() - start;
  hold_procedure(false);
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(result, -1);
  ASSERT_TRUE(wait_for(2));

  // No window of ours: nothing is sent and nobody waits.
  EXPECT_FALSE(win::SendMessageTimeout(0, 0xC123, 0, 0, 5000, &result));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(win::SendMessageTimeout(0x7fffff01, 0xC123, 0, 0, 60000, &result));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  win::DestroyWindow(w);
}
