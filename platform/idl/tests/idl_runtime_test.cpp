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
