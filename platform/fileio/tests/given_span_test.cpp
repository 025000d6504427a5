// A span the environment sets shorter: the seconds it gives, a fraction
// allowed; the default for anything that is no span above 0.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "GivenSpan.h"

namespace {

TEST(GivenSpan, TheEnvironmentsSecondsOrTheDefault)
{
    constexpr const char *kVariable = "QTX_TEST_SPAN_SECONDS";
    constexpr long long kDefault = 30LL * 1000000000LL;
    const struct {
        const char *given;  // nullptr: unset
        long long nanoseconds;
    } cases[] = {
        {nullptr, kDefault}, {"5", 5000000000LL}, {"0.25", 250000000LL}, {"2.5s", 2500000000LL},
        {"0", kDefault},     {"-4", kDefault},     {"soon", kDefault},   {"", kDefault},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(unset)");
        if (c.given)
            ::setenv(kVariable, c.given, 1);
        else
            ::unsetenv(kVariable);
        EXPECT_EQ(fileio::GivenNanoseconds(kVariable, 30), c.nanoseconds);
    }
    ::unsetenv(kVariable);
}

}  // namespace
