/*
 * Checks the plain text helpers with literal inputs: completing line ends, splitting a path at
 * either slash and grouping digits by thousands.
 */
#include <gtest/gtest.h>

#include "TextRoutines.h"

TEST(TextRoutines, CarriageReturnsOnlyWhereMissing)
{
    EXPECT_EQ(AddCarriageReturns("\na\r\nb\n").str(), "\r\na\r\nb\r\n");
    EXPECT_EQ(AddCarriageReturns("a\r\nb\r\n").str(), "a\r\nb\r\n");
    // Running it twice must change nothing more, since a line feed that already has its carriage
    // return is left alone.
    EXPECT_EQ(AddCarriageReturns(AddCarriageReturns("x\n\ny")).str(), "x\r\n\r\ny");
    EXPECT_EQ(AddCarriageReturns("").str(), "");
}

TEST(TextRoutines, PathPartsAtEitherSeparator)
{
    // A path without a separator comes back whole as both file and folder; the folder is not
    // empty.
    struct Case {
        const char *path, *file, *folder;
    } cases[] = {
        {"C:\\Data\\a.sav", "a.sav", "C:\\Data"},
        {"/data/dir/a.sav", "a.sav", "/data/dir"},
        {"/data\\mixed/b", "b", "/data\\mixed"},
        {"plain", "plain", "plain"},
        {"dir/", "", "dir"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PathFileName(c.path).str(), c.file) << c.path;
        EXPECT_EQ(PathDirectory(c.path).str(), c.folder) << c.path;
    }
}

TEST(TextRoutines, ThousandsGroups)
{
    EXPECT_EQ(FormatThousands(0).str(), "0");
    EXPECT_EQ(FormatThousands(999).str(), "999");
    EXPECT_EQ(FormatThousands(1000).str(), "1,000");
    EXPECT_EQ(FormatThousands(1234567).str(), "1,234,567");
    EXPECT_EQ(FormatThousands(18446744073709551615ul).str(), "18,446,744,073,709,551,615");
}
