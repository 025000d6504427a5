// The comma locale a test makes lives under TMPDIR, whatever characters the
// folder's name holds: the number-text tests run under a temporary folder
// named with a quote mark and spaces, and pass and leave it empty.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "RunCapture.h"

namespace fs = std::filesystem;

TEST(CommaLocale, MadeUnderATemporaryFolderWithAQuoteAndSpaces)
{
    const char *outer = std::getenv("TMPDIR");
    std::string base = std::string(outer && *outer ? outer : "/tmp") + "/comma_locale_test.XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const fs::path odd = fs::path(base) / "it's a \"dir\" $HOME";
    fs::create_directory(odd);

    ::setenv("TMPDIR", odd.c_str(), 1);
    const proc_testing::Ran ran = proc_testing::RunCapture({MFC_TEST_PATH, "--gtest_filter=NumberText.*"});
    if (outer)
        ::setenv("TMPDIR", outer, 1);
    else
        ::unsetenv("TMPDIR");

    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    EXPECT_NE(ran.output.find("[  PASSED  ] "), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find("[  PASSED  ] 0 tests"), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find("SKIPPED"), std::string::npos) << ran.output;
    EXPECT_TRUE(fs::is_empty(odd)) << "the locale's folder was left";
    fs::remove_all(base);
}
