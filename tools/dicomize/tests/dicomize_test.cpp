// The converter end to end: spec files and raw pixel files made by the check
// script, outputs read back by dcmdump, pydicom and gdcminfo, every exit code
// with its closing line and message.  Each test runs one group of the script.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "RunCapture.h"

namespace {
int RunGroup(const std::string &group, const char *program = DICOMIZE_PATH)
{
    // No limit of its own: a group may be slow on a loaded machine, and the
    // test's time limit bounds it.  Its report is passed on.
    const proc_testing::Ran ran =
        proc_testing::RunCapture({"/usr/bin/python3", CHECK_SCRIPT, program, group}, proc_testing::Errors::Captured,
                                 -1);
    std::cout << ran.output;
    return ran.exit_code >= 0 ? ran.exit_code : 128 + ran.term_signal;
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
// A variant whose operator new refuses a chosen pixel-sized request.
TEST(Dicomize, ShortOfMemoryIsAWriteError) { EXPECT_EQ(RunGroup("memory", DICOMIZE_REFUSING_PATH), 0); }
