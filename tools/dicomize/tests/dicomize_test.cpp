// The converter end to end: spec files and raw pixel files made by the check
// script, outputs read back by dcmdump, pydicom and gdcminfo, every exit code
// with its closing line and message.  Each test checks one group of the
// script; one run of the script does the groups of every test selected
// (starting Python and its readers once, not once a group), each group in a
// folder of its own, and each test passes its group's report on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "RunCapture.h"

namespace {

namespace fs = std::filesystem;

// Under AddressSanitizer each run of the instrumented converter costs many
// times more: the memory group refuses every fourth request there (and the
// first and the last), every request in the normal build.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRefusedEvery = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kRefusedEvery = 4;
#else
constexpr int kRefusedEvery = 1;
#endif
#else
constexpr int kRefusedEvery = 1;
#endif

// Each test's group of the script.
const std::map<std::string, std::string> kGroups = {
    {"CommandLineAndExitCodes", "cli"},
    {"SpecFileReading", "spec"},
    {"RandomImagesReadBackByteForByte", "random"},
    {"UidsAndHeaderValues", "header"},
    {"RefusedInputLeavesNoFile", "refused"},
    {"LargestSidesAndBeyond", "sides"},
    {"ImageCountLimitOfThePageVector", "frames"},
    {"GoldenHeaderBytes", "golden"},
    {"TextsDeclareTheCharacterSetTheyAreWrittenIn", "charsets"},
    // Run by the variant whose operator new refuses a chosen pixel-sized request.
    {"ShortOfMemoryIsAWriteError", "memory"},
};

std::string ReadAll(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Dicomize : public ::testing::Test {
protected:
    // The script once, for the groups of the tests that will run.
    static void SetUpTestSuite()
    {
        const std::string pattern = (fs::temp_directory_path() / "dicomize_test_XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data()))
            return;
        s_reports = new fs::path(name.data());
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         CHECK_SCRIPT,
                                         "--sample-every=" + std::to_string(kRefusedEvery),
                                         "--report",
                                         s_reports->string(),
                                         DICOMIZE_PATH,
                                         DICOMIZE_REFUSING_PATH};
        const ::testing::TestSuite *suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        for (int i = 0; i < suite->total_test_count(); ++i) {
            const ::testing::TestInfo *test = suite->GetTestInfo(i);
            const auto group = kGroups.find(test->name());
            if (test->should_run() && group != kGroups.end())
                argv.push_back(group->second);
        }
        // No limit of its own: the groups may be slow on a loaded machine,
        // and the test's time limit bounds them.
        const proc_testing::Ran ran = proc_testing::RunCapture(argv, proc_testing::Errors::Captured, -1);
        s_scriptOutput = new std::string("exit " + std::to_string(ran.exit_code) + ", signal "
                                         + std::to_string(ran.term_signal) + "\n" + ran.output);
    }
    static void TearDownTestSuite()
    {
        if (s_reports)
            fs::remove_all(*s_reports);
        delete s_reports;
        s_reports = nullptr;
        delete s_scriptOutput;
        s_scriptOutput = nullptr;
    }

    // The group's report is printed; it passed when its every check did.
    static void ExpectGroupPassed()
    {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(s_reports) << "no folder for the reports";
        const std::string group = kGroups.at(test);
        std::cout << ReadAll(*s_reports / (group + ".txt"));
        EXPECT_EQ(ReadAll(*s_reports / (group + ".status")), "passed\n")
            << "group " << group << " of the script; the script: " << *s_scriptOutput;
    }

    inline static fs::path *s_reports = nullptr;
    inline static std::string *s_scriptOutput = nullptr;
};

}  // namespace

TEST_F(Dicomize, CommandLineAndExitCodes) { ExpectGroupPassed(); }
TEST_F(Dicomize, SpecFileReading) { ExpectGroupPassed(); }
TEST_F(Dicomize, RandomImagesReadBackByteForByte) { ExpectGroupPassed(); }
TEST_F(Dicomize, UidsAndHeaderValues) { ExpectGroupPassed(); }
TEST_F(Dicomize, RefusedInputLeavesNoFile) { ExpectGroupPassed(); }
TEST_F(Dicomize, LargestSidesAndBeyond) { ExpectGroupPassed(); }
TEST_F(Dicomize, ImageCountLimitOfThePageVector) { ExpectGroupPassed(); }
TEST_F(Dicomize, GoldenHeaderBytes) { ExpectGroupPassed(); }
TEST_F(Dicomize, TextsDeclareTheCharacterSetTheyAreWrittenIn) { ExpectGroupPassed(); }
TEST_F(Dicomize, ShortOfMemoryIsAWriteError) { ExpectGroupPassed(); }
