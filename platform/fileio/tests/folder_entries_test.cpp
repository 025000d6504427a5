// A folder read whole or not at all: a reading a share's client cuts short
// with an I/O error is read again from its start (no name twice), any other
// error is the answer at once, and the looks at a folder's work files read
// it the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "FolderEntries.h"
#include "StagedFiles.h"
#include "TestFolder.h"

namespace {

using fileio::testing::FailFolderReadings;
using fileio::testing::TestFolder;
using fileio::testing::WriteText;

TEST(FolderEntries, AReadingCutShortIsReadAgainWholeOrFailsWithItsError)
{
    TestFolder folder;
    WriteText(folder / "a.img", "a");
    WriteText(folder / "b.img", "b");
    const struct {
        int error;
        long times;
        int answer;
        std::vector<std::string> names;
    } cases[] = {
        {EIO, 2, 0, {".", "..", "a.img", "b.img"}},
        {EACCES, 1, EACCES, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        FailFolderReadings(c.error, c.times);
        std::vector<std::string> names{"left from before"};
        EXPECT_EQ(fileio::ReadFolderNames(folder.Path(), names), c.answer);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        FailFolderReadings(0, 0);
    }
}

TEST(FolderEntries, TheLooksAtWorkFilesReadTheFolderWhole)
{
    TestFolder folder;
    for (const int error : {EIO, EACCES}) {
        SCOPED_TRACE(error);
        FailFolderReadings(error, 2);
        int err = -1;
        fileio::FilesInFlight(folder.Path(), &err);
        EXPECT_EQ(err, error == EIO ? 0 : error);
        FailFolderReadings(0, 0);
    }
}

}  // namespace
