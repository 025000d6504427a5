// LIST lines of Unix and DOS servers, including the odd ones, and the
// pattern matching of the finder.
#include <gtest/gtest.h>

#include "FtpFileFind.h"
#include "FtpListParser.h"

namespace {

// Reads the fields as UTC through timegm, so the expected times do not shift with the time zone of
// the machine running the tests.
std::time_t Utc(int y, int mo, int d, int h, int mi)
{
    std::tm t{};
    // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    return ::timegm(&t);
}

}  // namespace

TEST(FtpListParser, UnixAndDosLines)
{
    // The clock is fixed because a line without a year is dated relative to it: Mar 09 08:15 falls
    // in 2024, while Dec 24 would lie nine months ahead and so becomes 2023. A leap year is needed
    // for the Feb 29 line.
    const std::time_t now = Utc(2024, 3, 10, 12, 0);
    struct Case {
        const char *line;
        const char *name;
        bool directory;
        bool readOnly;
        std::uint64_t size;
        std::time_t time;
    } cases[] = {
        {"-rw-r--r--   1 owner    group        1234 Mar 09 08:15 a.dcm", "a.dcm", false, false, 1234,
         Utc(2024, 3, 9, 8, 15)},
        // A date later than tomorrow without a year is from last year.
        {"-r--r--r--   1 owner    group           0 Dec 24 23:59 old one.txt", "old one.txt", false, true, 0,
         Utc(2023, 12, 24, 23, 59)},
        {"drwxr-xr-x   2 owner    group        4096 Jan 01  2019 sub", "sub", true, false, 4096,
         Utc(2019, 1, 1, 0, 0)},
        {"-rw-rw-rw-   1 ftp 5368709120 Feb 29 10:00 big.bin", "big.bin", false, false, 5368709120ull,
         Utc(2024, 2, 29, 10, 0)},
        {"lrwxrwxrwx   1 o g 7 Mar 01 00:00 link -> target", "link", false, false, 7, Utc(2024, 3, 1, 0, 0)},
        {"01-15-20  10:30AM       <DIR>          My Folder", "My Folder", true, false, 0, Utc(2020, 1, 15, 10, 30)},
        {"12-31-99  12:05PM            98765 report.txt\r", "report.txt", false, false, 98765,
         Utc(1999, 12, 31, 12, 5)},
        {"03-04-2021  12:00AM   5 midnight.bin", "midnight.bin", false, false, 5, Utc(2021, 3, 4, 0, 0)},
    };
    for (const Case &c : cases) {
        // A fresh entry for each line keeps a field the parser left unset from passing with the
        // previous line's value.
        FtpListEntry e;
        ASSERT_TRUE(ParseFtpListLine(c.line, now, e)) << c.line;
        EXPECT_EQ(e.name, c.name) << c.line;
        EXPECT_EQ(e.directory, c.directory) << c.line;
        EXPECT_EQ(e.readOnly, c.readOnly) << c.line;
        EXPECT_EQ(e.size, c.size) << c.line;
        EXPECT_TRUE(e.hasTime);
        EXPECT_EQ(e.lastWrite, c.time) << c.line;
    }
}

// A link is named without " -> target"; its size and kind stay the link's
// own until the finder asks the server.  Only a link line loses an arrow.
TEST(FtpListParser, LinksTakeTheirOwnName)
{
    const std::time_t now = Utc(2024, 3, 10, 12, 0);
    // One space after the time is the separator and further ones belong to the name: "23:59
    // spaced  -> ../x" leaves " spaced " once the arrow and its own leading space are cut.
    struct Case {
        const char *line;
        const char *name;
        bool link;
        std::uint64_t size;
        std::time_t time;
    } cases[] = {
        {"lrwxrwxrwx    1 1000     1000            7 Mar 10 11:00 link.bin -> big.bin", "link.bin", true, 7,
         Utc(2024, 3, 10, 11, 0)},
        {"lrwxrwxrwx   1 owner    group           7 Mar 10 11:00 link.bin", "link.bin", true, 7,
         Utc(2024, 3, 10, 11, 0)},
        {"lrwxrwxrwx   1 owner    group          14 Jan 01  2019 my link -> my old target", "my link", true, 14,
         Utc(2019, 1, 1, 0, 0)},
        {"lrwxrwxrwx   1 owner    group           9 Jan 01  2019 my link", "my link", true, 9, Utc(2019, 1, 1, 0, 0)},
        {"lrwxrwxrwx 1 6 Feb 29 23:59  spaced  -> ../x\r", " spaced ", true, 6, Utc(2024, 2, 29, 23, 59)},
        // The first arrow ends the name: a name holding one cannot be told apart.
        {"lrwxrwxrwx 1 o g 5 Mar 01 00:00 a -> b -> c", "a", true, 5, Utc(2024, 3, 1, 0, 0)},
        {"-rw-r--r-- 1 o g 5 Mar 01 00:00 a -> b", "a -> b", false, 5, Utc(2024, 3, 1, 0, 0)},
        {"drwxr-xr-x 2 o g 4096 Dec 24  2023 old -> new", "old -> new", false, 4096, Utc(2023, 12, 24, 0, 0)},
    };
    for (const Case &c : cases) {
        FtpListEntry e;
        ASSERT_TRUE(ParseFtpListLine(c.line, now, e)) << c.line;
        EXPECT_EQ(e.name, c.name) << c.line;
        EXPECT_EQ(e.link, c.link) << c.line;
        // The expected kind comes from the mode's first letter, so a link must not be reported as
        // a directory.
        EXPECT_EQ(e.directory, c.line[0] == 'd') << c.line;
        EXPECT_EQ(e.size, c.size) << c.line;
        EXPECT_TRUE(e.sizeKnown) << c.line;
        EXPECT_EQ(e.lastWrite, c.time) << c.line;
    }
    // A link of no name at all is no entry.
    FtpListEntry e;
    // After the separating space only " -> target" remains, and cutting at the arrow leaves an
    // empty name.
    EXPECT_FALSE(ParseFtpListLine("lrwxrwxrwx 1 o g 5 Mar 01 00:00  -> target", now, e));
}

TEST(FtpListParser, LinesOfNeitherFormAreSkipped)
{
    // Most lines spoil a single field of a valid one: the twenty nines exceed the 64-bit maximum
    // of 18446744073709551615, and others have month Foo or 13, day 32, hour 25, a size of 12x or
    // no name.
    for (const char *line : {"", "total 12", "-rw-r--r-- 1 o g 99999999999999999999 Mar 09 08:15 huge",
                             "-rw-r--r-- 1 o g 12 Foo 09 08:15 x", "-rw-r--r-- 1 o g 12 Mar 32 08:15 x",
                             "-rw-r--r-- 1 o g 12 Mar 09 25:15 x", "-rw-r--r-- 1 o g 12 Mar 09 08:15",
                             "13-01-20  10:30AM  5 x", "01-15-20  10:30AM  12x name", "01-15-20", "\xff\xfe\x01",
                             "d"}) {
        FtpListEntry e;
        EXPECT_FALSE(ParseFtpListLine(line, 0, e)) << line;
    }
    // Mixes CRLF, a bare LF and a last line with no ending. The explicit years make the clock
    // value of 0 irrelevant.
    auto entries = ParseFtpListing("total 2\r\n-rw-r--r-- 1 o g 1 Mar 09 2020 a\r\ngarbage\n"
                                   "drwxr-xr-x 1 o g 0 Mar 09 2020 b",
                                   0);
    // Stops the test here on a wrong count, since the lines below index both entries.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_EQ(entries[1].name, "b");
}

TEST(FtpNameMatches, Wildcards)
{
    // The pattern must cover the whole name and respects case. A star may match nothing, a
    // question mark takes exactly one character. For "abcabd" against "*abd" the first "ab" fails
    // at c, so the star has to grow to "abc" before the rest fits.
    struct Case {
        const char *name;
        const char *pattern;
        bool match;
    } cases[] = {
        {"ab.dcm", "ab*", true},  {"ab", "ab*", true},      {"xab", "ab*", false}, {"a.dcm", "*.dcm", true},
        {"a.dc", "*.dcm", false}, {"abc", "a?c", true},     {"ac", "a?c", false},  {"AB", "ab*", false},
        {"a*b", "a*b", true},     {"anything", "*", true},  {"", "*", true},       {"abcabd", "*abd", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FtpNameMatches(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}
