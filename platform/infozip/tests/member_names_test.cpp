/*
 * Runs a table of member names through the safety check: "..a/b.." passes because only a whole
 * ".." component climbs, while the empty name is refused.
 */
#include "member_names.h"

#include <gtest/gtest.h>

TEST(MemberNames, NamesThatLeaveTheTargetAreUnsafe) {
  struct Case {
    const char *name;
    bool safe;
  } cases[] = {
      {"a.txt", true},         {"dir/a.txt", true},   {"dir/", true},          {"..a/b..", true},
      {"../a.txt", false},     {"dir/../../a", false}, {"..", false},          {"/etc/passwd", false},
      {"\\windows\\x", false}, {"C:x", false},        {"dir\\..\\..\\x", false}, {"", false},
  };
  for (const auto &c : cases) EXPECT_EQ(infozip::safe_member_name(c.name), c.safe) << c.name;
}
