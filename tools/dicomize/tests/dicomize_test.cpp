// The converter end to end: spec files and raw pixel files made by the check
// script, outputs read back by dcmdump, pydicom and gdcminfo, every exit code
// with its closing line and message.  Each test runs one group of the script.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {
int RunGroup(const std::string &group)
{
    const std::string command = "/usr/bin/python3 " CHECK_SCRIPT " " DICOMIZE_PATH " " + group;
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}
}  // namespace

TEST(Dicomize, CommandLineAndExitCodes) { EXPECT_EQ(RunGroup("cli"), 0); }
TEST(Dicomize, SpecFileReading) { EXPECT_EQ(RunGroup("spec"), 0); }
TEST(Dicomize, RandomImagesReadBackByteForByte) { EXPECT_EQ(RunGroup("random"), 0); }
TEST(Dicomize, UidsAndHeaderValues) { EXPECT_EQ(RunGroup("header"), 0); }
TEST(Dicomize, RefusedInputLeavesNoFile) { EXPECT_EQ(RunGroup("refused"), 0); }
TEST(Dicomize, LargestSidesAndBeyond) { EXPECT_EQ(RunGroup("sides"), 0); }
TEST(Dicomize, ImageCountLimitOfThePageVector) { EXPECT_EQ(RunGroup("frames"), 0); }
TEST(Dicomize, GoldenHeaderBytes) { EXPECT_EQ(RunGroup("golden"), 0); }
TEST(Dicomize, TextsDeclareTheCharacterSetTheyAreWrittenIn) { EXPECT_EQ(RunGroup("charsets"), 0); }
