// The reply buffer: tokens of line-oriented replies, its self-emptying end,
// and numbers that do not fit.
#include <gtest/gtest.h>

#include <string>

#include "Buffer.h"
#include "support/BrondiFailure.h"

namespace {

// Passes the length explicitly, so no terminating zero enters the buffer and an empty text appends
// no bytes.
void Put(CBuffer &b, const std::string &text) { b.Append(text.data(), static_cast<int>(text.size())); }

}  // namespace

TEST(Buffer, IntThenLineConsumesTheSeparator)
{
    CBuffer b;
    Put(b, "12 ab\n");
    int v = -7;
    EXPECT_EQ(b.GetInt(v), 0);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(b.Remaining(), 3);  // the blank after the digits went with the number
    std::string line;
    EXPECT_EQ(b.GetLine(line), 0);
    EXPECT_EQ(line, "ab");
}

TEST(Buffer, IntRefusesSignsAndNumbersBeyond31Bits)
{
    // A refused number still sets the value to 0 and uses up input. For "-5" only the sign goes,
    // so "5" is read next; 2147483648 is 2^31, one too many, and all its digits go with the blank
    // after them.
    struct Case {
        const char *text;
        int result;
        int value;
        const char *next;  // the line read after the number
    } cases[] = {
        {"-5\n", -1, 0, "5"},
        {"2147483647 x\n", 0, 2147483647, "x"},
        {"2147483648 x\n", -1, 0, "x"},
        {"99999999999999999999999 x\n", -1, 0, "x"},
        {"  # note\n 7\tx\n", 0, 7, "x"},
    };
    for (const Case &c : cases) {
        CBuffer b;
        Put(b, c.text);
        int v = 123;
        EXPECT_EQ(b.GetInt(v), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        std::string line;
        b.GetLine(line);
        EXPECT_EQ(line, c.next) << c.text;
    }
}

TEST(Buffer, LinesSkipCommentsAndKeepTheCommentForTheNextToken)
{
    CBuffer b;
    // The first line holds only blanks and a comment, so it is skipped whole. "ab" ends before its
    // '#', which stays in the buffer, and GetBool must pass "# note" and the line break to reach
    // the 'y'.
    Put(b, "   \t# only a comment\r\nnext line  \t\r\nab # note\ny");
    std::string line;
    EXPECT_EQ(b.GetLine(line), 0);
    EXPECT_EQ(line, "next line");
    EXPECT_EQ(b.GetLine(line), 0);
    EXPECT_EQ(line, "ab");
    bool flag = false;
    EXPECT_EQ(b.GetBool(flag), 0);  // skips "# note"
    EXPECT_TRUE(flag);

    CBuffer c;
    Put(c, "  # nothing after\n");
    line = "old";
    EXPECT_EQ(c.GetLine(line), 1);
    EXPECT_EQ(line, "");
    EXPECT_EQ(c.Remaining(), 0);
    EXPECT_EQ(c.GetChar(), -1);  // the end flag is set
}

TEST(Buffer, BoolsReadOneLetter)
{
    CBuffer b;
    Put(b, "Yes F t N x");
    bool flag = false;
    EXPECT_EQ(b.GetBool(flag), 0);
    EXPECT_TRUE(flag);
    std::string rest;
    b.GetLine(rest);
    EXPECT_EQ(rest, "es F t N x");

    CBuffer c;
    Put(c, "F t N x");
    // Each start value is the opposite of the expected one, so a call that wrote nothing would
    // show.
    bool values[3] = {true, false, true};
    for (bool &v : values)
        EXPECT_EQ(c.GetBool(v), 0);
    EXPECT_FALSE(values[0]);
    EXPECT_TRUE(values[1]);
    EXPECT_FALSE(values[2]);
    flag = true;
    EXPECT_EQ(c.GetBool(flag), -1);
    EXPECT_TRUE(flag);  // unchanged
}

TEST(Buffer, ReadingPastTheEndEmptiesAndTheNextAppendStartsAfresh)
{
    CBuffer b;
    Put(b, "ab");
    EXPECT_EQ(b.GetChar(), 'a');
    EXPECT_EQ(b.GetChar(), 'b');
    // This failed read resets the buffer: Length drops from 2 to 0 along with Remaining.
    EXPECT_EQ(b.GetChar(), -1);
    EXPECT_EQ(b.Remaining(), 0);
    EXPECT_EQ(b.Length(), 0);
    EXPECT_EQ(b.GetChar(), -1);
    Put(b, "");  // no byte: still at the end
    EXPECT_EQ(b.GetChar(), -1);
    // The literal is split because 'c' is a hex digit and would be taken into the escape. Byte
    // 0xff must come back as 255, distinct from the -1 that marks the end.
    Put(b, "\xff" "c");
    EXPECT_EQ(b.GetChar(), 255);
    EXPECT_EQ(b.GetChar(), 'c');
}

TEST(Buffer, GetBytesRefusesMoreThanRemainsAndKeepsThePosition)
{
    CBuffer b;
    Put(b, "0123456789");
    EXPECT_EQ(b.GetChar(), '0');
    char out[16] = {};
    EXPECT_EQ(Failure([&] { b.GetBytes(out, 10); }), "Too many bytes requested");
    EXPECT_EQ(b.Remaining(), 9);
    CBrondiException *e = Caught([&] { b.GetBytes(out, 10); });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->GetContextList()[0].GetString(), "CBuffer::GetBytes");
    e->Delete();
    // Exactly the nine remaining bytes are allowed. Starting at '1' proves that the two refused
    // calls moved nothing.
    EXPECT_EQ(b.GetBytes(out, 9), 0);
    EXPECT_EQ(std::string(out, 9), "123456789");
    EXPECT_EQ(b.Remaining(), 0);
}
