/*
 * Checks the zip callbacks directly, without loading a zip library: error texts, the layout of
 * listing lines, and the comment and print callbacks.
 */
#include "zip_callbacks.h"

#include <gtest/gtest.h>

#include <string>

TEST(ZipCallbacks, ErrorTextsAndBeyondTheTable) {
  EXPECT_STREQ(vornreview::zip_error_text(2), "Unexpected end of zip file");
  EXPECT_STREQ(vornreview::zip_error_text(12), "Nothing to do!");
  // Code 17 has an entry with empty text; the unknown text starts beyond 18 and below 0.
  EXPECT_STREQ(vornreview::zip_error_text(17), "");
  EXPECT_STREQ(vornreview::zip_error_text(18), "File not found or no read permission");
  for (int code : {19, 255, -1, 1 << 30}) EXPECT_STREQ(vornreview::zip_error_text(code), "Unknown zip error");
}

TEST(ZipCallbacks, ListingLinesAndCommentAndPrint) {
  EXPECT_EQ(vornreview::listing_line(1000, 400, 60, 3, 9, 24, 7, 5, ' ', "a.txt"),
            "   1000      400  60%  03-09-24  07:05   a.txt");
  // 12 packed bytes exceed the original 10, so the ratio 20 is shown as -20%.
  EXPECT_EQ(vornreview::listing_line(10, 12, 20, 1, 2, 3, 4, 5, '*', "b"), "     10       12 -20%  01-02-03  04:05  *b");
  EXPECT_EQ(vornreview::listing_line(5, 0, 100, 1, 2, 3, 4, 5, ' ', "c"), "      5        0 100%  01-02-03  04:05   c");
  char comment[8] = "old";
  EXPECT_EQ(vornreview::comment_callback(comment), 1);
  EXPECT_STREQ(comment, "");
  testing::internal::CaptureStdout();
  char text[] = "adding: x";
  // The length decides, not the terminator: 6 of the 9 characters are printed.
  EXPECT_EQ(vornreview::print_callback(text, 6), 6);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "adding");
}
