/*
 * Runs the idl wrappers against the recorder's IDL routines and reads back what arrived. Each test
 * first clears the recorder state it uses, because that state is global to the process.
 */
#include "idl_recorder.h"
#include "idl_runtime.h"

#include <gtest/gtest.h>

TEST(IdlRuntime, MessageGoesToTheRuntimeWithGenericCode) {
  idl_recorder::clear();
  ASSERT_TRUE(idl::has_runtime());
  idl::message("hello 100%");
  ASSERT_EQ(idl_recorder::messages().size(), 1u);
  EXPECT_EQ(idl_recorder::messages()[0].code, -1);
  EXPECT_EQ(idl_recorder::messages()[0].action, 0);
  EXPECT_EQ(idl_recorder::messages()[0].text, "hello 100%");
}

#include "widget_stub.h"

TEST(IdlRuntime, WidgetStubCallsReachTheRuntimeUnderTheLock) {
  idl_recorder::clear_stubs();
  ASSERT_TRUE(idl::has_widget_stubs());
  idl_recorder::add_stub(3, 30, 31);
  {
    // The inner block ends the lock's life before the depth is expected to be 0.
    idl::StubLock lock;
    EXPECT_EQ(idl_recorder::lock_depth(), 1);
    EXPECT_EQ(idl::stub_lookup(4), nullptr);
    char *rec = idl::stub_lookup(3);
    ASSERT_NE(rec, nullptr);
    unsigned long a = 0, b = 0;
    EXPECT_TRUE(idl::stub_get_ids(rec, &a, &b));
    EXPECT_EQ(a, 30u);
    EXPECT_EQ(b, 31u);
    EXPECT_TRUE(idl::stub_set_ids(rec, 7, 8));
    EXPECT_TRUE(idl::stub_issue_event(rec, 99));
    // The wrapper turns a null record away before the runtime sees it, which is why one event, not
    // two, is expected below.
    EXPECT_FALSE(idl::stub_issue_event(nullptr, 1));
  }
  EXPECT_EQ(idl_recorder::lock_depth(), 0);
  EXPECT_EQ(idl_recorder::unlocked_stub_uses(), 0);
  EXPECT_EQ(idl_recorder::stub_ids(3)->first, 7u);
  ASSERT_EQ(idl_recorder::stub_events().size(), 1u);
  EXPECT_EQ(idl_recorder::stub_events()[0].value, 99);
  EXPECT_TRUE(idl_recorder::stub_events()[0].locked);
}
