#include "idl_runtime.h"

#include <gtest/gtest.h>

TEST(IdlRuntimeAbsent, MessagePrintsOneLine) {
  ASSERT_FALSE(idl::has_runtime());
  testing::internal::CaptureStdout();
  idl::message("no idl here");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "no idl here\n");
}
