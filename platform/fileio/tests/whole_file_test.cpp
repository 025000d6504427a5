// Reading a whole file never throws: a read that fails after the open (a
// folder, or a /proc file whose process ended meanwhile) is a plain false.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TestFolder.h"
#include "WholeFile.h"

namespace {

using fileio::testing::TestFolder;
using fileio::testing::WriteText;

TEST(WholeFileTest, ReadsAFileWholeAndFailsWithTheCauseOtherwise)
{
    TestFolder folder;
    const std::string bytes = std::string(10000, 'x') + std::string("\0tail", 5);
    WriteText(folder / "data", bytes);
    ::mkdir((folder / "sub").c_str(), 0700);
    ASSERT_EQ(::symlink("data", (folder / "link").c_str()), 0);

    std::string text = "stale";
    ASSERT_TRUE(fileio::ReadWholeFile(folder / "data", &text));
    EXPECT_EQ(text, bytes);
    ASSERT_TRUE(fileio::ReadWholeFile(folder / "link", &text));
    EXPECT_EQ(text, bytes);

    const struct {
        std::string name;
        int flags;
        int error;
    } failures[] = {
        {"missing", 0, ENOENT},
        {"sub", 0, EISDIR},  // opens, then the read fails
        {"link", O_NOFOLLOW, ELOOP},
    };
    for (const auto &c : failures) {
        text = "stale";
        errno = 0;
        EXPECT_FALSE(fileio::ReadWholeFile(folder / c.name, &text, c.flags)) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        EXPECT_TRUE(text.empty()) << c.name;
    }
}

}  // namespace
