/*
 * Checks that the idl wrappers fall back to standard output, nullptr or false in a process without
 * the IDL routines.
 */
#include "idl_runtime.h"

#include <gtest/gtest.h>

TEST(IdlRuntimeAbsent, MessagePrintsOneLine) {
  ASSERT_FALSE(idl::has_runtime());
  testing::internal::CaptureStdout();
  idl::message("no idl here");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "no idl here\n");
}

#include "widget_stub.h"

TEST(IdlRuntimeAbsent, WidgetStubCallsFailCleanly) {
  EXPECT_FALSE(idl::has_widget_stubs());
  idl::StubLock lock;
  EXPECT_EQ(idl::stub_lookup(1), nullptr);
  unsigned long a = 0, b = 0;
  // Not null, so the false results below come from the absent routines, not the null check.
  char record[8] = {};
  EXPECT_FALSE(idl::stub_get_ids(record, &a, &b));
  EXPECT_FALSE(idl::stub_set_ids(record, 1, 2));
  EXPECT_FALSE(idl::stub_issue_event(record, 3));
}
