// Running outside programs: exit codes, time limits, and arguments that
// reach the program untouched by any shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "RunProgram.h"
#include "support/TempFolder.h"

TEST(RunProgram, ExitCodesAndFailures)
{
    CString message = "old";
    int exitCode = 0;
    EXPECT_EQ(RunProgramAndWait({"/usr/bin/python3", "-c", "raise SystemExit(3)"}, false, -1, &message, &exitCode), 0);
    EXPECT_EQ(exitCode, 3);
    EXPECT_TRUE(message.IsEmpty());
    EXPECT_EQ(RunProgramAndWait({"/usr/bin/python3", "-c", "import os; os.kill(os.getpid(), 9)"}, false, 5000, &message,
                                &exitCode), 0);
    EXPECT_EQ(exitCode, 128 + 9);

    EXPECT_EQ(RunProgramAndWait({"/nonexistent/program", "x"}, false, 1000, &message, &exitCode), 1);
    EXPECT_STREQ(message, "Unable to start /nonexistent/program x");
    EXPECT_EQ(exitCode, -1);
    EXPECT_EQ(RunProgramAndWait({}, false, 1000, &message, nullptr), 1);
}

// A program that ran but whose end cannot be known (the process waiting for
// it killed from outside) is told apart from one that could not start.
TEST(RunProgram, AnEndThatCannotBeKnownIsNotAFailedStart)
{
    CString message;
    int exitCode = 0;
    EXPECT_EQ(RunProgramAndWait({"/usr/bin/python3", "-c", "import os, signal; os.kill(os.getppid(), signal.SIGKILL)"},
                                false, 20000, &message, &exitCode),
              3);
    EXPECT_EQ(exitCode, -1);
    EXPECT_EQ(message.str().find("Unable to start"), std::string::npos) << message.str();
    EXPECT_NE(message.str().find("ended, but its exit status could not be collected"), std::string::npos)
        << message.str();
}

TEST(RunProgram, TimeLimits)
{
    CString message;
    int exitCode = 0;
    // A program that outlives the bounds by far: a busy machine may add
    // seconds to starting it, never the program's 8.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProgramAndWait({"/bin/sleep", "8"}, false, 1200, &message, &exitCode), 2);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1200));
    EXPECT_LT(waited, std::chrono::milliseconds(6000));
    EXPECT_STREQ(message, "/bin/sleep 8 did not terminate within 1 seconds.");
    EXPECT_EQ(exitCode, -1);

    start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunProgramAndWait({"/bin/sleep", "8"}, false, 0, &message, &exitCode), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ(exitCode, -1);
}

TEST(RunProgram, ArgumentsAreNeverInterpreted)
{
    TempFolder dir("runprog");
    const std::string odd = "it's \"$(touch pwned)\" `touch pwned2`; rm -rf x & name";
    int exitCode = -1;
    ASSERT_EQ(RunProgramAndWait({"/usr/bin/touch", odd}, false, 5000, nullptr, &exitCode, dir.path().c_str()), 0);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / odd));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned2"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
