/*
 * Checks the bitmap conversion and the error line against values worked out by hand, with no movie
 * file involved.
 */
#include <gtest/gtest.h>

#include "avi_result_text.h"
#include "frame_image.h"

TEST(FrameImage, BottomUpBgrRowsPaddedToFourBytes) {
  // Two rows of three pixels: row 0 red, green, blue; row 1 white, black, grey.
  const uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 9, 8, 7};
  vornavi::FrameImage image;
  vornavi::make_frame_image(rgb, 3, 2, image);
  EXPECT_EQ(image.header.biSize, 40u);
  EXPECT_EQ(image.header.biBitCount, 24);
  // Three pixels are 9 bytes, padded to 12 a row, so two rows make 24.
  EXPECT_EQ(image.header.biSizeImage, 24u);
  const std::vector<uint8_t> expected = {0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0,
                                         255, 255, 255, 0, 0, 0, 7, 8, 9, 0, 0, 0};
  EXPECT_EQ(image.pixels, expected);
}

TEST(AviResultText, CodesNumbersAndTexts) {
  // A low word of 0x0154 is 340, and less 16384 that is -16044. Number 115 is missing from the
  // table, so it prints its number with the fallback text.
  struct Case {
    int32_t code;
    const char *line;
  } cases[] = {
      {0, "AVI Creation Error:  -16384  [Success]"},
      {avi::REGDB_E_CLASSNOTREG, "AVI Creation Error:  -16044  [REGDB_E_CLASSNOTREG: file type not recognised]"},
      {avi::AVIERR_NOCOMPRESSOR, "AVI Creation Error:  113  [AVIERR_NOCOMPRESSOR: a suitable compressor could not be found]"},
      {avi::make_avierr(199), "AVI Creation Error:  199  [AVIERR_ERROR]"},
      {avi::make_avierr(115), "AVI Creation Error:  115  [unknown avi result code]"},
  };
  for (const auto &c : cases) EXPECT_EQ(vornavi::avi_error_line(c.code), c.line);
}
