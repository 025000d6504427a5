/*
 * Calls the VornStub routines through argc and argv, as IDL does, and checks return values, window
 * messages and what the IDL recorder saw. For stub events the path is: add stub records, load a
 * stub window, post to it through x11_peer, wait for the recorded event, then decode its value.
 * The posting tests go the other way and read what reached a window or this thread's queue. The
 * recorder's state is shared by the tests, so the fixture clears it before each one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "call_external.h"
#include "idl_recorder.h"
#include "win_messages.h"
#include "x11_peer_client.h"

namespace {

class VornStub : public testing::Test {
 protected:
  // Must stay ahead of the routines: members are initialized in declaration order, and each
  // routine is looked up in this module.
  callext::Module module{VORNSTUB_PATH};
  callext::Routine find = module.routine("VornFindWindow");
  callext::Routine post = module.routine("VornPostMessage");
  callext::Routine post_thread = module.routine("VornPostThread");
  callext::Routine decode = module.routine("VornDecodeMsg");
  callext::Routine load = module.routine("VornStubWidgetLoad");

  void SetUp() override {
    idl_recorder::clear();
    idl_recorder::clear_stubs();
  }

  int32_t load_stub(int32_t parent, int32_t stub) {
    callext::Args a;
    a.value(parent).value(stub);
    return a.call(load);
  }
  struct Decoded {
    // The -1 values survive a refused decode, which shows that the routine left its outputs alone.
    int32_t result, msg = -1, wParam = -1, lParam = -1;
  };
  Decoded decode_event(int32_t value) {
    Decoded d{0};
    callext::Args a;
    a.value(value).ref(d.msg).ref(d.wParam).ref(d.lParam);
    d.result = a.call(decode);
    return d;
  }
  // VornPostMessage reads n as a LONG and VornPostThread as an INT, so short_n has to match the
  // routine. drop lowers argc but leaves argv whole, to test the count check by itself.
  int32_t post_to(callext::Routine r, int32_t target, int32_t n, int32_t long_w, int32_t widget, int16_t int_w,
                  int32_t l, bool short_n = false, int drop = 0) {
    callext::Args a;
    a.value(target);
    if (short_n)
      a.value(static_cast<int16_t>(n));
    else
      a.value(n);
    a.value(long_w).value(widget).value(int_w).value(l);
    return r(a.argc() - drop, a.argv());
  }
};

// A message posted by another X client to the stub window arrives once as a
// stub event, and decodes to the same three values.
TEST_F(VornStub, MessagesFromAnotherClientBecomeStubEvents) {
  x11_peer::Window parent("IdlBase", "Corvane main", 0);
  ASSERT_NE(parent.handle(), 0u);
  // The second id is the window that becomes the stub's parent; loading ignores the first.
  idl_recorder::add_stub(10, 0, parent.handle());
  idl_recorder::add_stub(11);
  const int32_t stub = load_stub(10, 11);
  ASSERT_NE(stub, 0);
  EXPECT_EQ(idl_recorder::stub_ids(11)->first, static_cast<unsigned long>(stub));
  EXPECT_EQ(idl_recorder::stub_ids(11)->second, static_cast<unsigned long>(stub));
  // The lock taken while loading must be released by the time the routine returns.
  EXPECT_EQ(idl_recorder::lock_depth(), 0);
  EXPECT_GE(idl_recorder::locks_taken(), 1);

  ASSERT_EQ(x11_peer::post(stub, 0x405, 7, 9), 0);
  ASSERT_TRUE(idl_recorder::wait_for_stub_events(1, 5000));
  // The wait ends at the first event; the pause gives a wrongly repeated one time to show up in
  // the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto events = idl_recorder::stub_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].widget, 11u);
  // The window procedure must hold the stub lock while it issues the event.
  EXPECT_TRUE(events[0].locked);
  auto d = decode_event(static_cast<int32_t>(events[0].value));
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.msg, 0x405);
  EXPECT_EQ(d.wParam, 7);
  EXPECT_EQ(d.lParam, 9);
  // Each token decodes once; made-up values are refused.
  EXPECT_EQ(decode_event(static_cast<int32_t>(events[0].value)).result, 0);
  auto forged = decode_event(12345);
  EXPECT_EQ(forged.result, 0);
  EXPECT_EQ(forged.msg, -1);
  EXPECT_EQ(idl_recorder::unlocked_stub_uses(), 0);
}

TEST_F(VornStub, UnreadMessagesQueueAndMessageZeroRaisesNoEvent) {
  idl_recorder::add_stub(20, 0, 0);  // parent window 0: the root
  idl_recorder::add_stub(21);
  const int32_t stub = load_stub(20, 21);
  ASSERT_NE(stub, 0);
  // Posted ahead of the others, so an event raised for it would make the count below 3 instead of
  // 2.
  ASSERT_EQ(x11_peer::post(stub, 0, 1, 1), 0);
  ASSERT_EQ(x11_peer::post(stub, 0x401, 100, -1), 0);
  ASSERT_EQ(x11_peer::post(stub, 0x402, 200, -2), 0);
  ASSERT_TRUE(idl_recorder::wait_for_stub_events(2, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto events = idl_recorder::stub_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].value, events[1].value);
  // Decoded in reverse order: the token picks the message, not the order of arrival.
  auto second = decode_event(static_cast<int32_t>(events[1].value));
  auto first = decode_event(static_cast<int32_t>(events[0].value));
  EXPECT_EQ(first.msg, 0x401);
  EXPECT_EQ(first.wParam, 100);
  EXPECT_EQ(first.lParam, -1);
  EXPECT_EQ(second.msg, 0x402);
  EXPECT_EQ(second.wParam, 200);
  EXPECT_EQ(second.lParam, -2);
}

TEST_F(VornStub, MissingStubRecordsAreRefused) {
  idl_recorder::add_stub(30, 0, 0);
  EXPECT_EQ(load_stub(99, 30), 0);  // no parent record
  EXPECT_EQ(load_stub(30, 98), 0);  // no stub record
  EXPECT_EQ(idl_recorder::lock_depth(), 0);
  // Both records are checked before the window is created, so a refusal has nothing to clean up.
  EXPECT_EQ(win::FindWindow("STATIC", ""), 0u);  // no window was left behind
  // Widget 97 has no record, so the call gives up before it posts to target 1.
  EXPECT_EQ(post_to(post, 1, 5, 0, 97, 0, 0), 0);
}

TEST_F(VornStub, PostMessageChoosesItsParameters) {
  x11_peer::Window target("Receiver", "viewer", 3);
  ASSERT_NE(target.handle(), 0u);
  const auto w = static_cast<int32_t>(target.handle());
  idl_recorder::add_stub(40, 4242, 4343);
  EXPECT_EQ(post_to(post, w, 5, 0, 0, 7, 9), 1);
  // WM_USER is 0x400, or 1024, so n = 5 arrives as 1029.
  EXPECT_EQ(target.line(), "1029 7 9");
  // A LONG wParam other than 0 wins over the INT 7 and turns the lParam 9 into 0.
  EXPECT_EQ(post_to(post, w, 5, 12, 0, 7, 9), 1);
  EXPECT_EQ(target.line(), "1029 12 0");
  // The widget id wins over both wParams: its first id, 4242, is sent, again with lParam 0.
  EXPECT_EQ(post_to(post, w, 6, 12, 40, 7, 9), 1);
  EXPECT_EQ(target.line(), "1030 4242 0");
  EXPECT_EQ(post_to(post, w, 5, 0, 0, 7, 9, false, 1), 0);  // five arguments
  // VornPostMessage reports a short argument list by returning 0, without an IDL message.
  EXPECT_TRUE(idl_recorder::messages().empty());
}

TEST_F(VornStub, PostThreadReachesTheThreadQueue) {
  // Has to exist before the post, since the test posts to its own thread.
  win::ThreadMessageQueue queue;
  ASSERT_TRUE(queue.valid());
  const auto me = static_cast<int32_t>(win::GetCurrentThreadId());
  EXPECT_EQ(post_to(post_thread, me, 3, 0, 0, -1, 77, true), 1);
  win::Msg m;
  ASSERT_TRUE(queue.get(m, 2000));
  EXPECT_EQ(m.message, 0x403u);
  EXPECT_EQ(m.wParam, 0xffffu);  // the INT wParam, zero-extended
  EXPECT_EQ(m.lParam, 77);
  EXPECT_EQ(post_to(post_thread, 1, 3, 0, 0, 0, 0, true), 0);  // no queue there
  EXPECT_EQ(post_to(post_thread, me, 3, 0, 0, 0, 0, true, 2), 0);
}

TEST_F(VornStub, FindWindowAndArgumentCounts) {
  x11_peer::Window target("ReportViewer", "Report 1234", 0);
  ASSERT_NE(target.handle(), 0u);
  callext::Args a;
  a.string("Report 1234").string("ReportViewer");
  EXPECT_EQ(static_cast<uint32_t>(a.call(find)), target.handle());
  callext::Args by_class;
  // An empty title is passed on as null, so the class alone decides.
  by_class.string("").string("ReportViewer");
  EXPECT_EQ(static_cast<uint32_t>(by_class.call(find)), target.handle());
  callext::Args none;
  none.string("Report 9").string("ReportViewer");
  EXPECT_EQ(none.call(find), 0);

  callext::Args one;
  one.string("x");
  EXPECT_EQ(one.call(find), 0);
  callext::Args three;
  int32_t out = -1;
  three.value(1).ref(out).ref(out);
  EXPECT_EQ(three.call(decode), 0);
  EXPECT_EQ(out, -1);
  callext::Args single;
  single.value(1);
  EXPECT_EQ(single.call(load), 0);
  // Texts appear in call order; the search above that found no window adds none.
  EXPECT_EQ(idl_recorder::text(),
            "Incorrect Number of Arguments to VornFindWindow().\n"
            "Incorrect Number of Arguments to VornDecodeMsg().\n"
            "Incorrect Number of Arguments to VornStubWidgetLoad().\n");
}

}  // namespace
